// Test support for the transport: an instance whose allocator tracks every block, can be told to
// fail, and reports leaks; helpers to feed frames and collect transfers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "canard.h"

namespace canard_test {

// The library's callbacks receive just the instance, so the tracker is found through
// `user_reference`, which must point here before the first allocation or release.
class TrackingAllocator {
 public:
  static void* allocate(CanardInstance* ins, size_t amount) { return static_cast<TrackingAllocator*>(ins->user_reference)->take(amount); }
  static void release(CanardInstance* ins, void* pointer) { static_cast<TrackingAllocator*>(ins->user_reference)->give_back(pointer); }

  // The next `count` allocations succeed, the ones after fail.
  void fail_after(size_t count) { budget_ = count; }
  void never_fail() { budget_ = SIZE_MAX; }
  size_t live_blocks() const { return live_.size(); }
  size_t live_bytes() const {
    size_t total = 0;
    for (const auto& [p, size] : live_) {
      total += size;
    }
    return total;
  }

 private:
  // After fail_after(2) two calls succeed, taking the budget from 2 to 0, and later ones return
  // null until the budget is set again. SIZE_MAX means unlimited and is not counted down.
  void* take(size_t amount) {
    EXPECT_GT(amount, 0U) << "zero-size allocation";
    if (budget_ == 0) {
      return nullptr;
    }
    if (budget_ != SIZE_MAX) {
      budget_--;
    }
    void* p = std::malloc(amount);  // exact size, so sanitizers catch any overrun
    live_[p] = amount;
    return p;
  }
  void give_back(void* pointer) {
    // Null must be accepted: a transfer received with zero extent has a null payload, and
    // release_received() passes it on.
    if (pointer == nullptr) {
      return;
    }
    // A second release of the same block erases nothing, so the count is 0 and the test fails.
    EXPECT_EQ(live_.erase(pointer), 1U) << "free of an unknown block";
    std::free(pointer);
  }

  std::map<void*, size_t> live_;
  size_t budget_ = SIZE_MAX;
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ins = canardInit(&TrackingAllocator::allocate, &TrackingAllocator::release);
    ins.user_reference = &heap;
    que = canardTxInit(100, CANARD_MTU_CAN_CLASSIC);
  }
  // The leak check has to come last: queued frames, reception sessions and delivered payloads are
  // separate owners of heap blocks, and each is emptied first.
  void TearDown() override {
    drain_tx();
    for (CanardRxSubscription& sub : subs) {
      canardRxUnsubscribe(&ins, sub.transfer_kind, sub.port_id);
    }
    release_received();
    EXPECT_EQ(heap.live_blocks(), 0U) << "leaked blocks";
  }

  CanardRxSubscription& subscribe(CanardTransferKind kind, CanardPortID port, size_t extent,
                                  CanardMicrosecond timeout_usec = CANARD_DEFAULT_TRANSFER_ID_TIMEOUT_USEC) {
    // The library keeps the record's address, and growing a deque at its end leaves existing
    // elements in place. The expected 1 means a new subscription, so a test must not use this
    // helper twice for one kind and port.
    subs.emplace_back();
    EXPECT_EQ(canardRxSubscribe(&ins, kind, port, extent, timeout_usec, &subs.back()), 1);
    return subs.back();
  }

  // Feeds one frame; completed transfers are collected in `received` (payloads released at the end).
  int8_t feed(uint32_t can_id, const std::vector<uint8_t>& data, CanardMicrosecond timestamp_usec = 1000, uint8_t iface = 0) {
    const CanardFrame frame{can_id, data.size(), data.data()};
    CanardRxTransfer transfer{};
    // Starting from a non-null junk pointer proves that the library writes the output in both
    // outcomes, null included.
    CanardRxSubscription* sub = reinterpret_cast<CanardRxSubscription*>(&transfer);  // must be overwritten
    const int8_t result = canardRxAccept(&ins, timestamp_usec, &frame, iface, &transfer, &sub);
    if (result == 1) {
      EXPECT_NE(sub, nullptr);
      received.push_back(transfer);
      received_subs.push_back(sub);
    } else {
      EXPECT_EQ(sub, nullptr);
    }
    return result;
  }

  // Frames in the transmit queue, popped and released.
  std::vector<CanardTxQueueItem> drain_tx(std::vector<std::vector<uint8_t>>* data = nullptr) {
    std::vector<CanardTxQueueItem> items;
    // Popping hands the item over to the caller, who must free it. Payload bytes are copied out
    // before that, so tests read them through `data` and not through the returned items' payload
    // pointers.
    while (const CanardTxQueueItem* head = canardTxPeek(&que)) {
      CanardTxQueueItem* item = canardTxPop(&que, head);
      EXPECT_EQ(item, head);
      items.push_back(*item);
      if (data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(item->frame.payload);
        data->emplace_back(bytes, bytes + item->frame.payload_size);
      }
      ins.memory_free(&ins, item);
    }
    EXPECT_EQ(que.size, 0U);
    return items;
  }

  void release_received() {
    for (CanardRxTransfer& t : received) {
      ins.memory_free(&ins, t.payload);
    }
    received.clear();
    received_subs.clear();
  }

  std::vector<uint8_t> payload_of(const CanardRxTransfer& t) const {
    const auto* bytes = static_cast<const uint8_t*>(t.payload);
    return {bytes, bytes + t.payload_size};
  }

  TrackingAllocator heap;
  CanardInstance ins{};
  CanardTxQueue que{};
  std::deque<CanardRxSubscription> subs;  // stable addresses
  std::vector<CanardRxTransfer> received;
  std::vector<CanardRxSubscription*> received_subs;
};

}  // namespace canard_test
