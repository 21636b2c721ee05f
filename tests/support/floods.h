// Traffic of careless and hostile peers, as raw CAN frames for the node with ID 42: unfinished
// transfers from many sources, broken toggle bits, and the legal traffic of a full bus. Each
// flood is a list of steps; a step is the frames sent at once and the wait after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "can_bus.h"
#include "canard.h"
#include "o1heap.h"

namespace floods {

constexpr uint8_t NODE = 42;
constexpr uint16_t READINESS = 100, SETPOINT = 101;  // the subjects the node is configured with
constexpr uint16_t GET_INFO = 430, ACCESS = 384, LIST = 385;

struct Step {
  std::vector<sim::can::Frame> frames;
  uint32_t wait_ms;
};

struct Flood {
  const char* name;
  std::vector<Step> steps;
};

inline uint8_t tail(bool start, bool end, bool toggle, uint8_t tid) {
  return static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (toggle ? 0x20 : 0) | (tid & 31));
}

inline uint32_t message_id(uint16_t subject, uint8_t source) { return (4U << 26) | (3U << 21) | (uint32_t{subject} << 8) | source; }

inline uint32_t request_id(uint16_t service, uint8_t source) {
  return (4U << 26) | (1U << 25) | (1U << 24) | (uint32_t{service} << 14) | (uint32_t{NODE} << 7) | source;
}

inline sim::can::Frame frame(uint32_t id, std::vector<uint8_t> data) {
  sim::can::Frame f;
  f.id = id;
  f.size = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); i++) f.data[i] = data[i];
  return f;
}

// The first frame of a multi-frame transfer (seven data bytes and the tail).
inline sim::can::Frame first_frame(uint32_t id, uint8_t tid) { return frame(id, {1, 2, 3, 4, 5, 6, 7, tail(true, false, true, tid)}); }

// Source IDs of other nodes, without the node itself and without 100 (the test's own client).
inline std::vector<uint8_t> sources(unsigned count) {
  std::vector<uint8_t> out;
  for (uint8_t s = 1; out.size() < count && s <= 127; s++) {
    if (s != NODE && s != 100) out.push_back(s);
  }
  return out;
}

// One first frame of a register Access request from each of 40 sources, 10 ms apart, never finished.
inline Flood unfinished_access_requests() {
  Flood f{"unfinished register Access requests from 40 sources", {}};
  for (const uint8_t s : sources(40)) f.steps.push_back({{first_frame(request_id(ACCESS, s), 0)}, 10});
  return f;
}

// The same with setpoint messages.
inline Flood abandoned_setpoints() {
  Flood f{"abandoned setpoint transfers from 40 sources", {}};
  for (const uint8_t s : sources(40)) f.steps.push_back({{first_frame(message_id(SETPOINT, s), 0)}, 10});
  return f;
}

// Transfers whose later frames carry the wrong toggle bit, from 60 sources, each with a new
// transfer ID every round, for a second.
inline Flood broken_toggles() {
  Flood f{"frames with broken toggle bits from 60 sources", {}};
  for (uint8_t round = 0; round < 50; round++) {
    Step step{{}, 20};
    for (const uint8_t s : sources(60)) {
      const uint32_t id = s % 2 == 0 ? request_id(ACCESS, s) : message_id(SETPOINT, s);
      step.frames.push_back(first_frame(id, round));
      step.frames.push_back(frame(id, {9, 9, 9, 9, 9, 9, 9, tail(false, false, true, round)}));
    }
    f.steps.push_back(step);
  }
  return f;
}

// 126 peers (every other node ID), each sending a GetInfo request, a List request and a readiness
// message: all of it legal.
inline Flood legal_full_bus() {
  Flood f{"126 peers, each a GetInfo request, a List request and a readiness message", {}};
  Step step{{}, 50};
  for (uint8_t s = 0; s <= 127; s++) {
    if (s == NODE || s == 100) continue;
    step.frames.push_back(frame(request_id(GET_INFO, s), {tail(true, true, true, 0)}));
    step.frames.push_back(frame(request_id(LIST, s), {s, 0, tail(true, true, true, 0)}));
    step.frames.push_back(frame(message_id(READINESS, s), {2, tail(true, true, true, 0)}));
  }
  f.steps.push_back(step);
  return f;
}

// Arena bytes of one queued frame: the heap's fragment for the item with its classic-CAN data.
inline size_t queued_frame_bytes() {
  size_t f = O1HEAP_ALIGNMENT * 2;
  while (f < sizeof(CanardTxQueueItem) + CANARD_MTU_CAN_CLASSIC + O1HEAP_ALIGNMENT) f *= 2;
  return f;
}

inline std::vector<Flood> all() { return {unfinished_access_requests(), abandoned_setpoints(), broken_toggles(), legal_full_bus()}; }

}  // namespace floods
