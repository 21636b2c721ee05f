// Fixed-capacity ring of received frames between one interface's receive interrupts (the only
// producer) and the node thread (the only consumer). When full, a push overwrites the oldest item.
// Not locked itself: the consumer wraps pop() and reset() in a kernel lock section, which keeps the
// producer out. All operations O(1), no allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "canard.h"

namespace can_interrupt {

// One received frame; `frame.payload` always points at this item's own bytes, also after a copy.
struct fifo_queue_item {
  CanardFrame frame{0, 0, payload};
  uint8_t payload[8] = {};

  fifo_queue_item() = default;
  fifo_queue_item(const fifo_queue_item& other) { *this = other; }
  fifo_queue_item& operator=(const fifo_queue_item& other) {
    if (this == &other) return *this;
    frame.extended_can_id = other.frame.extended_can_id;
    frame.payload_size = other.frame.payload_size;
    std::memcpy(payload, other.payload, sizeof payload);
    frame.payload = payload;
    return *this;
  }
};

template <typename T, int Capacity>
class Queue {
 public:
  static constexpr int capacity = Capacity;

  void push(const T& item) {
    array[push_counter] = item;
    push_counter = next(push_counter);
    if (length + 1 > Capacity) {
      pop_counter = next(pop_counter);  // the oldest item was just overwritten
    } else {
      length++;
    }
  }

  // False when empty.
  bool pop(T& out) {
    if (length == 0) return false;
    out = array[pop_counter];
    pop_counter = next(pop_counter);
    length--;
    return true;
  }

  void reset() {
    push_counter = 0;
    pop_counter = 0;
    length = 0;
  }

  T array[static_cast<std::size_t>(Capacity)];
  int push_counter = 0;
  int pop_counter = 0;
  int length = 0;

 private:
  static int next(int index) { return index == Capacity - 1 ? 0 : index + 1; }
};

}  // namespace can_interrupt
