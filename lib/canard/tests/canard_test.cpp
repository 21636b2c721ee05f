// Behaviour of the transport through its public interface.
#include <algorithm>
#include <numeric>

#include "canard_fixture.h"

namespace {

using canard_test::Transport;

// The start, end and toggle flags take bits 7, 6 and 5, and the transfer ID the low five. For
// example, tail(true, true, true, 9) is 0xE9.
constexpr uint8_t tail(bool start, bool end, bool toggle, uint8_t tid) {
  return static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (toggle ? 0x20 : 0) | (tid & 31));
}

// Priority starts at bit 26, the subject at bit 8, and bits 22 and 21 are set. With priority 4,
// subject 7509 and source 42 this gives 0x107D552A. Arguments are not masked, so an oversized one
// spills into its neighbour.
constexpr uint32_t message_id(uint8_t priority, uint16_t subject, uint8_t source) {
  return (uint32_t{priority} << 26) | (3U << 21) | (uint32_t{subject} << 8) | source;
}

// Bit 25 marks a service and bit 24 a request. Priority 4, a request for service 430 from 123 to
// 42, gives 0x136B957B, the value the transmission test expects.
constexpr uint32_t service_id(uint8_t priority, bool request, uint16_t service, uint8_t dst, uint8_t src) {
  return (uint32_t{priority} << 26) | (1U << 25) | (request ? 1U << 24 : 0U) | (uint32_t{service} << 14) | (uint32_t{dst} << 7) | src;
}

// Values count up from `first` and wrap after 255, so a 300-byte payload repeats its start.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// The remote node stays unset because a message is broadcast and has no destination.
CanardTransferMetadata message(uint16_t subject, uint8_t tid, CanardPriority priority = CanardPriorityNominal) {
  return {priority, CanardTransferKindMessage, subject, CANARD_NODE_ID_UNSET, tid};
}

// ------------------------------------------------------------------------------------------------
// Transmission

TEST_F(Transport, IdentifiersOfHeartbeatAndServiceRequest) {
  ins.node_id = 42;
  const auto meta = message(7509, 0);
  ASSERT_EQ(canardTxPush(&que, &ins, 0, &meta, 7, bytes(7).data()), 1);
  EXPECT_EQ(canardTxPeek(&que)->frame.extended_can_id, 0x107D552AU);
  // The message must leave the queue first: its identifier is numerically lower than the
  // request's, so it would stay at the head and be the one peeked.
  drain_tx();
  ins.node_id = 123;
  const CanardTransferMetadata request{CanardPriorityNominal, CanardTransferKindRequest, 430, 42, 0};
  ASSERT_EQ(canardTxPush(&que, &ins, 0, &request, 0, nullptr), 1);
  EXPECT_EQ(canardTxPeek(&que)->frame.extended_can_id, 0x136B957BU);
}

TEST_F(Transport, QueueOrdersByIdentifierThenPushOrder) {
  ins.node_id = 7;
  const auto low = message(100, 1, CanardPriorityLow);
  const auto high = message(100, 2, CanardPriorityHigh);
  const auto high_later = message(100, 3, CanardPriorityHigh);
  ASSERT_EQ(canardTxPush(&que, &ins, 10, &low, 3, bytes(3).data()), 1);
  // Ten payload bytes and a two-byte CRC make 12, and a classic frame carries 7 beside its tail
  // byte, hence two frames. The three-byte transfers need no CRC and fit in one.
  ASSERT_EQ(canardTxPush(&que, &ins, 20, &high, 10, bytes(10).data()), 2);
  ASSERT_EQ(canardTxPush(&que, &ins, 30, &high_later, 3, bytes(3).data()), 1);
  EXPECT_EQ(que.size, 4U);
  std::vector<std::vector<uint8_t>> data;
  const auto items = drain_tx(&data);
  ASSERT_EQ(items.size(), 4U);
  // Both frames of the earlier high-priority transfer, then the later one, then the low one.
  EXPECT_EQ(data[0].back(), tail(true, false, true, 2));
  EXPECT_EQ(data[1].back(), tail(false, true, false, 2));
  EXPECT_EQ(data[2].back(), tail(true, true, true, 3));
  EXPECT_EQ(data[3].back(), tail(true, true, true, 1));
  // Deadlines must travel with their frames through the reordering: 20 belongs to the early
  // high-priority push, 10 to the low one.
  EXPECT_EQ(items[0].tx_deadline_usec, 20U);
  EXPECT_EQ(items[3].tx_deadline_usec, 10U);
}

TEST_F(Transport, CapacityLimitRejectsWholeTransfer) {
  // Replacing the queue by assignment is fine only while it is empty, since queued items would
  // otherwise be lost.
  que = canardTxInit(3, CANARD_MTU_CAN_CLASSIC);
  ins.node_id = 1;
  const auto meta = message(5, 0);
  EXPECT_EQ(canardTxPush(&que, &ins, 0, &meta, 10, bytes(10).data()), 2);
  // Two of three slots are taken and this transfer needs two more. Queuing just its first frame
  // would send a transfer that can never complete, so the size must stay 2. The one-frame push
  // after it then fits the last slot.
  EXPECT_EQ(canardTxPush(&que, &ins, 0, &meta, 10, bytes(10).data()), -CANARD_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(que.size, 2U);
  EXPECT_EQ(canardTxPush(&que, &ins, 0, &meta, 1, bytes(1).data()), 1);
  EXPECT_EQ(drain_tx().size(), 3U);
}

TEST_F(Transport, AllocationFailureMidTransferLeavesNothingBehind) {
  ins.node_id = 1;
  const auto meta = message(5, 0);
  // 20 bytes plus the CRC make 22, so four frames are needed and two are already allocated when
  // the failure comes. Both must be freed again, which the zero block count below confirms.
  heap.fail_after(2);  // the third frame cannot be allocated
  EXPECT_EQ(canardTxPush(&que, &ins, 0, &meta, 20, bytes(20).data()), -CANARD_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(que.size, 0U);
  EXPECT_EQ(canardTxPeek(&que), nullptr);
  EXPECT_EQ(heap.live_blocks(), 0U);
}

TEST_F(Transport, PushRejectsInvalidArguments) {
  ins.node_id = 10;
  const auto payload = bytes(20);
  // The node ID is part of each case because some rules apply only to an anonymous sender, which
  // is 255 here.
  struct Case {
    const char* what;
    CanardTransferMetadata meta;
    uint8_t node_id;
    size_t size;
    const void* data;
  };
  // Each row breaks one rule and keeps the rest valid, so that no other check can explain the
  // error. The anonymous multi-frame row uses 8 bytes, one more than a single frame holds.
  const Case cases[] = {
      {"subject above 8191", message(8192, 0), 10, 1, payload.data()},
      {"status port 65535", message(65535, 0), 10, 1, payload.data()},
      {"priority above 7", {static_cast<CanardPriority>(8), CanardTransferKindMessage, 1, 255, 0}, 10, 1, payload.data()},
      {"unknown kind", {CanardPriorityNominal, static_cast<CanardTransferKind>(3), 1, 255, 0}, 10, 1, payload.data()},
      {"service above 511", {CanardPriorityNominal, CanardTransferKindRequest, 512, 5, 0}, 10, 1, payload.data()},
      {"destination above 127", {CanardPriorityNominal, CanardTransferKindResponse, 1, 128, 0}, 10, 1, payload.data()},
      {"service from anonymous", {CanardPriorityNominal, CanardTransferKindRequest, 1, 5, 0}, 255, 1, payload.data()},
      {"anonymous multi-frame", message(8166, 0), 255, 8, payload.data()},
      {"null payload", message(1, 0), 10, 1, nullptr},
  };
  for (const Case& c : cases) {
    ins.node_id = c.node_id;
    EXPECT_EQ(canardTxPush(&que, &ins, 0, &c.meta, c.size, c.data), -CANARD_ERROR_INVALID_ARGUMENT) << c.what;
  }
  const auto meta = message(1, 0);
  // An empty transfer may have a null payload, as the service request test shows, so the null
  // queue, instance or metadata is the single mistake in each of these calls.
  EXPECT_EQ(canardTxPush(nullptr, &ins, 0, &meta, 0, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardTxPush(&que, nullptr, 0, &meta, 0, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardTxPush(&que, &ins, 0, nullptr, 0, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(que.size, 0U);
}

// The node ID is left as SetUp() made it, unset, which is what makes these pushes anonymous.
TEST_F(Transport, AnonymousSourceVariesWithPayload) {
  const auto meta = message(8166, 0, CanardPrioritySlow);
  const auto a = bytes(7, 0);
  const auto b = bytes(7, 1);
  ASSERT_EQ(canardTxPush(&que, &ins, 0, &meta, a.size(), a.data()), 1);
  ASSERT_EQ(canardTxPush(&que, &ins, 0, &meta, b.size(), b.data()), 1);
  const auto items = drain_tx();
  ASSERT_EQ(items.size(), 2U);
  for (const auto& item : items) {
    // The low seven bits hold the made-up source and are masked off. The rest is fixed: priority
    // 6, the anonymous flag in bit 24, and subject 8166.
    EXPECT_EQ(item.frame.extended_can_id & ~0x7FU, (6U << 26) | (1U << 24) | (3U << 21) | (8166U << 8));
  }
  // Seven bits cannot give every payload its own source, so this holds for these two fixed
  // payloads and not for arbitrary ones. Changing the bytes may call for another pair.
  EXPECT_NE(items[0].frame.extended_can_id & 0x7FU, items[1].frame.extended_can_id & 0x7FU);
}

TEST_F(Transport, PopTakesAnyQueuedItemAndRejectsStrangers) {
  ins.node_id = 1;
  const auto meta = message(5, 0);
  // 13 bytes plus the CRC make 15, hence three frames, which gives the queue a middle item to
  // remove.
  ASSERT_EQ(canardTxPush(&que, &ins, 0, &meta, 13, bytes(13).data()), 3);
  const CanardTxQueueItem* second = canardTxPeek(&que)->next_in_queue;
  CanardTxQueueItem* popped = canardTxPop(&que, second);
  ASSERT_EQ(popped, second);
  EXPECT_EQ(que.size, 2U);
  // The popped item now belongs to the test but is still allocated. The pointer must stay valid
  // for these checks, so it is freed only after them.
  EXPECT_EQ(canardTxPop(&que, popped), nullptr);  // no longer queued
  EXPECT_EQ(canardTxPop(&que, nullptr), nullptr);
  EXPECT_EQ(canardTxPop(nullptr, popped), nullptr);
  ins.memory_free(&ins, popped);
  EXPECT_EQ(drain_tx().size(), 2U);
}

// ------------------------------------------------------------------------------------------------
// Reception

TEST_F(Transport, SingleFrameMessageIsDeliveredWithMetadata) {
  CanardRxSubscription& sub = subscribe(CanardTransferKindMessage, 7509, 12);
  int handler = 0;
  // The reference is set after subscribing and read back through the delivered subscription, which
  // shows that the caller's own record is returned and its field left alone.
  sub.user_reference = &handler;
  auto data = bytes(7);
  // The tail byte brings the frame to the classic limit of 8 bytes. It must not show up in the
  // delivered payload, which is compared with the seven bytes alone.
  data.push_back(tail(true, true, true, 9));
  ASSERT_EQ(feed(message_id(4, 7509, 42), data, 5555), 1);
  const CanardRxTransfer& t = received.at(0);
  EXPECT_EQ(received_subs.at(0), &sub);
  EXPECT_EQ(received_subs.at(0)->user_reference, &handler);
  EXPECT_EQ(t.metadata.priority, CanardPriorityNominal);
  EXPECT_EQ(t.metadata.transfer_kind, CanardTransferKindMessage);
  EXPECT_EQ(t.metadata.port_id, 7509);
  EXPECT_EQ(t.metadata.remote_node_id, 42);
  EXPECT_EQ(t.metadata.transfer_id, 9);
  EXPECT_EQ(t.timestamp_usec, 5555U);
  EXPECT_EQ(payload_of(t), bytes(7));
}

TEST_F(Transport, InvalidFramesAreDroppedQuietly) {
  subscribe(CanardTransferKindMessage, 100, 64);
  subscribe(CanardTransferKindRequest, 5, 64);
  // Service frames are accepted only when addressed to the local node, so the ID has to be 42 for
  // the service rows to fail for their stated reason and not for a wrong destination.
  ins.node_id = 42;
  const uint32_t msg = message_id(4, 100, 9);
  struct Case {
    const char* what;
    uint32_t can_id;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"no tail byte", msg, {}},
      {"start with toggle 0", msg, {1, 2, tail(true, true, false, 0)}},
      {"reserved bit 23 of a message", msg | (1U << 23), {1, tail(true, true, true, 0)}},
      {"reserved bit 7 of a message", msg | (1U << 7), {1, tail(true, true, true, 0)}},
      {"reserved bit 23 of a service", service_id(4, true, 5, 42, 9) | (1U << 23), {1, tail(true, true, true, 0)}},
      {"service to itself", service_id(4, true, 5, 42, 42), {1, tail(true, true, true, 0)}},
      {"anonymous multi-frame start", msg | (1U << 24), {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 0)}},
      {"short non-last frame", msg, {0, 1, 2, tail(true, false, true, 0)}},
      {"service to another node", service_id(4, true, 5, 43, 9), {1, tail(true, true, true, 0)}},
      {"unsubscribed subject", message_id(4, 101, 9), {1, tail(true, true, true, 0)}},
      {"response instead of request", service_id(4, false, 5, 42, 9), {1, tail(true, true, true, 0)}},
      {"last frame without its first", msg, {1, 2, tail(false, true, false, 0)}},
  };
  for (const Case& c : cases) {
    // Bad traffic is not the caller's mistake, so the result is 0 and not an error code. feed()
    // also checks that no subscription is reported.
    EXPECT_EQ(feed(c.can_id, c.data), 0) << c.what;
  }
  EXPECT_TRUE(received.empty());
  // The bits sent as 1 in messages (22..21) are ignored on reception.
  EXPECT_EQ(feed(msg & ~(3U << 21), {7, tail(true, true, true, 0)}), 1);
}

TEST_F(Transport, CallerMistakesAreInvalidArguments) {
  // The array holds one byte although `too_long` claims 65, so the size has to be refused before
  // the payload is read. `wide_id` sets bit 29, one above the 29-bit range.
  const uint8_t data[] = {tail(true, true, true, 0)};
  CanardRxTransfer transfer{};
  const CanardFrame ok{message_id(4, 1, 1), 1, data};
  const CanardFrame wide_id{1U << 29, 1, data};
  const CanardFrame too_long{message_id(4, 1, 1), 65, data};
  const CanardFrame null_payload{message_id(4, 1, 1), 1, nullptr};
  EXPECT_EQ(canardRxAccept(&ins, 0, &wide_id, 0, &transfer, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxAccept(&ins, 0, &too_long, 0, &transfer, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxAccept(&ins, 0, &null_payload, 0, &transfer, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxAccept(nullptr, 0, &ok, 0, &transfer, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxAccept(&ins, 0, nullptr, 0, &transfer, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxAccept(&ins, 0, &ok, 0, nullptr, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
}

// Frames of a multi-frame transfer built by our own transmitter, for reception tests.
class MultiFrame : public Transport {
 protected:
  // The instance briefly takes the sender's node ID, pushes the transfer and drains it into byte
  // vectors, then becomes node 50, the receiver. Identifiers are not returned, so the caller must
  // rebuild them with the same source and subject. The payload must exceed 7 bytes, or a single
  // frame results and the expectation fails.
  std::vector<std::vector<uint8_t>> make(uint8_t source, uint16_t subject, uint8_t tid, const std::vector<uint8_t>& payload) {
    ins.node_id = source;
    const auto meta = message(subject, tid);
    EXPECT_GT(canardTxPush(&que, &ins, 0, &meta, payload.size(), payload.data()), 1);
    std::vector<std::vector<uint8_t>> frames;
    drain_tx(&frames);
    ins.node_id = 50;
    return frames;
  }
  static constexpr uint16_t kSubject = 300;
};

TEST_F(MultiFrame, ReassemblesAndChecksTheCrc) {
  subscribe(CanardTransferKindMessage, kSubject, 100);
  const auto payload = bytes(60, 3);
  auto frames = make(9, kSubject, 4, payload);
  for (auto& f : frames) {
    // The last frame is recognised by its address, so the loop variable has to be a reference.
    // Completion must be reported there and on no earlier frame.
    const int8_t expected = (&f == &frames.back()) ? 1 : 0;
    EXPECT_EQ(feed(message_id(4, kSubject, 9), f, 100 + frames.size()), expected);
  }
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(payload_of(received[0]), payload);
  EXPECT_EQ(received[0].timestamp_usec, 100 + frames.size());
  // One flipped bit anywhere fails the CRC; the buffer is released.
  frames = make(9, kSubject, 5, payload);
  // This is payload byte 3 * 7 + 2 = 23. Tail bytes are untouched, so every frame passes the
  // start, toggle and transfer ID checks and the CRC alone can reject the transfer.
  frames[3][2] ^= 0x10;
  for (const auto& f : frames) {
    EXPECT_EQ(feed(message_id(4, kSubject, 9), f), 0);
  }
  EXPECT_EQ(received.size(), 1U);
}

TEST_F(MultiFrame, DuplicateAndOutOfOrderFramesAreRejected) {
  subscribe(CanardTransferKindMessage, kSubject, 100);
  const auto payload = bytes(60);
  const auto frames = make(9, kSubject, 6, payload);  // 9 frames
  // 60 bytes plus the CRC make 62: eight full frames and one with 6 bytes. Toggles alternate from
  // 1, so frames 0, 2 and 4 carry 1 and frames 1 and 3 carry 0.
  ASSERT_EQ(frames.size(), 9U);
  const uint32_t id = message_id(4, kSubject, 9);
  EXPECT_EQ(feed(id, frames[0]), 0);
  EXPECT_EQ(feed(id, frames[0]), 0);  // duplicated first frame: same transfer ID
  EXPECT_EQ(feed(id, frames[1]), 0);
  EXPECT_EQ(feed(id, frames[1]), 0);  // repeated frame: wrong toggle
  EXPECT_EQ(feed(id, frames[3]), 0);  // one frame lost: wrong toggle
  // Two frames lost: the toggle matches again, so only the CRC can tell.
  for (size_t i = 4; i < frames.size(); i++) {
    // After frame 1 the receiver expects toggle 1. Frame 3 carried 0 and was dropped, frame 4
    // carries 1 and is taken, so frames 2 and 3 are missing when the CRC is checked at the end.
    EXPECT_EQ(feed(id, frames[i]), 0);
  }
  EXPECT_TRUE(received.empty());
  const auto again = make(9, kSubject, 7, payload);
  for (const auto& f : again) {
    feed(id, f);
  }
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(payload_of(received[0]), payload);
  // The same transfer ID again within the timeout is a duplicate.
  for (const auto& f : again) {
    // Every frame has feed()'s default timestamp, so no time passes and the completed transfer's
    // ID is still remembered.
    EXPECT_EQ(feed(id, f), 0);
  }
}

TEST_F(MultiFrame, InterleavedSourcesAreReassembledSeparately) {
  subscribe(CanardTransferKindMessage, kSubject, 100);
  // Both senders use transfer ID 1, so only the source node tells their frames apart. 42 bytes
  // with the CRC make 6 frames and 47 make 7, so source 10 finishes first and is expected at index
  // 0.
  const auto a = make(10, kSubject, 1, bytes(40, 0));
  const auto b = make(11, kSubject, 1, bytes(45, 100));
  for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    if (i < a.size()) feed(message_id(4, kSubject, 10), a[i]);
    if (i < b.size()) feed(message_id(4, kSubject, 11), b[i]);
  }
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].metadata.remote_node_id, 10);
  EXPECT_EQ(payload_of(received[0]), bytes(40, 0));
  EXPECT_EQ(received[1].metadata.remote_node_id, 11);
  EXPECT_EQ(payload_of(received[1]), bytes(45, 100));
}

TEST_F(MultiFrame, RedundantInterfacesCompleteOnceAndFailOverAfterTimeout) {
  constexpr CanardMicrosecond kTimeout = 2'000'000;
  subscribe(CanardTransferKindMessage, kSubject, 100, kTimeout);
  const uint32_t id = message_id(4, kSubject, 9);
  const auto first = make(9, kSubject, 1, bytes(20));
  for (size_t i = 0; i < first.size(); i++) {
    feed(id, first[i], 1000 + i, 0);
    // Interface 1 repeats each frame right after interface 0. The session follows the interface it
    // started on, so the copies neither disturb the toggle nor complete a second transfer.
    feed(id, first[i], 1000 + i, 1);
  }
  EXPECT_EQ(received.size(), 1U);
  // Interface 0 falls silent: interface 1 alone is ignored until the timeout has passed.
  const auto second = make(9, kSubject, 2, bytes(20));
  for (const auto& f : second) {
    // The first transfer began at 1000, so exactly kTimeout has passed, and the switch needs more
    // than that. The third transfer, one microsecond later, is accepted, which shows that the time
    // counts from the first frame at 1000 and not from the last at 1003.
    feed(id, f, 1000 + kTimeout, 1);
  }
  EXPECT_EQ(received.size(), 1U);
  const auto third = make(9, kSubject, 3, bytes(20));
  for (const auto& f : third) {
    feed(id, f, 1001 + kTimeout, 1);
  }
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[1].metadata.transfer_id, 3);
}

TEST_F(MultiFrame, RestartedSenderIsAcceptedAfterTheTimeout) {
  constexpr CanardMicrosecond kTimeout = 90'000;
  subscribe(CanardTransferKindMessage, kSubject, 100, kTimeout);
  const uint32_t id = message_id(4, kSubject, 9);
  const auto frames = make(9, kSubject, 0, bytes(20));
  // All frames of one delivery share a timestamp, so the gap between deliveries is exactly the
  // difference of the arguments.
  const auto deliver = [&](CanardMicrosecond t) {
    for (const auto& f : frames) {
      feed(id, f, t);
    }
  };
  deliver(10'000);
  deliver(10'000 + kTimeout);  // same ID within the timeout: duplicate
  EXPECT_EQ(received.size(), 1U);
  // The gap to the first delivery is 90'001, just over the timeout. This works only if the
  // duplicate at 100'000 did not refresh the session's time, or the gap would be 1.
  deliver(10'001 + kTimeout);
  EXPECT_EQ(received.size(), 2U);
}

// Only a repeat of the last ID within the timeout counts as a duplicate. IDs have five bits, so 31
// is followed by 0, and no ordering between old and new IDs is applied.
TEST_F(Transport, TransferIdWrapsAndAnyNewIdIsTaken) {
  subscribe(CanardTransferKindMessage, 200, 8);
  const uint32_t id = message_id(4, 200, 9);
  EXPECT_EQ(feed(id, {1, tail(true, true, true, 30)}, 1), 1);
  EXPECT_EQ(feed(id, {2, tail(true, true, true, 31)}, 2), 1);
  EXPECT_EQ(feed(id, {3, tail(true, true, true, 0)}, 3), 1);
  EXPECT_EQ(feed(id, {4, tail(true, true, true, 0)}, 4), 0);   // duplicate
  EXPECT_EQ(feed(id, {5, tail(true, true, true, 29)}, 5), 1);  // rolled back: a new transfer all the same
  EXPECT_EQ(received.size(), 4U);
}

TEST_F(MultiFrame, TruncatesToExtentButChecksTheWholeCrc) {
  subscribe(CanardTransferKindMessage, kSubject, 10);
  const uint32_t id = message_id(4, kSubject, 9);
  // 300 bytes plus the CRC make 302, hence 44 frames, though only 10 bytes are stored. The CRC has
  // to be run over the discarded bytes too, or this intact transfer would fail.
  auto frames = make(9, kSubject, 1, bytes(300));
  for (const auto& f : frames) {
    feed(id, f);
  }
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(payload_of(received[0]), bytes(10));
  frames = make(9, kSubject, 2, bytes(300));
  frames.back()[0] ^= 1;  // beyond the extent, still covered by the CRC
  for (const auto& f : frames) {
    feed(id, f);
  }
  EXPECT_EQ(received.size(), 1U);
}

TEST_F(MultiFrame, PayloadEndingInsideTheCrcIsNotTruncatedIntoIt) {
  // An extent larger than the payload: the stored CRC bytes must not count as payload.
  subscribe(CanardTransferKindMessage, kSubject, 64);
  // The sizes place the CRC differently among 7-byte frames. 8 and 12 keep it whole behind payload
  // bytes, 12 filling the last frame exactly; 13 splits it, one byte in each of the last two
  // frames; 14 leaves it alone in the last one. The size also serves as transfer ID, so each
  // transfer is new.
  for (const size_t size : {8U, 12U, 13U, 14U}) {
    for (const auto& f : make(9, kSubject, static_cast<uint8_t>(size), bytes(size))) {
      feed(message_id(4, kSubject, 9), f);
    }
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(payload_of(received.back()), bytes(size)) << size;
  }
}

TEST_F(Transport, ZeroExtentDeliversEmptyTransfersWithoutAllocating) {
  ins.node_id = 42;
  subscribe(CanardTransferKindRequest, 430, 0);
  // Counted after subscribing, so that the difference below comes from reception alone. An extent
  // of 0 needs no payload block.
  const size_t before = heap.live_blocks();
  ASSERT_EQ(feed(service_id(4, true, 430, 42, 123), {tail(true, true, true, 9)}), 1);
  EXPECT_EQ(received[0].payload, nullptr);
  EXPECT_EQ(received[0].payload_size, 0U);
  EXPECT_EQ(received[0].metadata.transfer_kind, CanardTransferKindRequest);
  EXPECT_EQ(heap.live_blocks(), before + 1);  // the session of node 123 only
}

TEST_F(Transport, AnonymousNodeReceivesMessagesButNoServices) {
  subscribe(CanardTransferKindMessage, 8166, 9);
  subscribe(CanardTransferKindRequest, 430, 0);
  // A node without an ID cannot be addressed, so even the highest destination, 127, must not match
  // the unset value.
  EXPECT_EQ(feed(service_id(4, true, 430, 127, 1), {tail(true, true, true, 0)}), 0);
  EXPECT_EQ(feed(message_id(6, 8166, 3) | (1U << 24), {1, 2, 3, tail(true, true, true, 0)}), 1);
  // The low bits carry 3, but bit 24 marks the sender as anonymous, so that number must not be
  // reported as a real node.
  EXPECT_EQ(received[0].metadata.remote_node_id, CANARD_NODE_ID_UNSET);
  // Anonymous transfers are not deduplicated: there is no source to key them on.
  EXPECT_EQ(feed(message_id(6, 8166, 3) | (1U << 24), {1, 2, 3, tail(true, true, true, 0)}), 1);
}

TEST_F(Transport, OutOfMemoryIsReportedAndRecoveredFrom) {
  subscribe(CanardTransferKindMessage, 300, 100);
  const uint32_t id = message_id(4, 300, 9);
  heap.fail_after(0);
  EXPECT_EQ(feed(id, {1, tail(true, true, true, 0)}), -CANARD_ERROR_OUT_OF_MEMORY);  // no session
  // One allocation is allowed, so the session is created and the payload copy fails. The session
  // stays, which is why a budget of 0 in the next step reaches the reassembly buffer.
  heap.fail_after(1);
  EXPECT_EQ(feed(id, {1, tail(true, true, true, 1)}), -CANARD_ERROR_OUT_OF_MEMORY);  // no payload copy
  heap.fail_after(0);
  EXPECT_EQ(feed(id, {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 2)}), -CANARD_ERROR_OUT_OF_MEMORY);  // no buffer
  // With its start refused, the transfer's last frame is ignored with 0 and not reported as a
  // second failure. The budget is still 0, so an attempt to allocate here would show up as an
  // error.
  EXPECT_EQ(feed(id, {0, 1, tail(false, true, false, 2)}), 0);
  heap.never_fail();
  // Each attempt uses a new transfer ID, so a failed one cannot make this frame look like a
  // duplicate.
  EXPECT_EQ(feed(id, {9, tail(true, true, true, 3)}), 1);
  EXPECT_EQ(received.size(), 1U);
}

TEST_F(Transport, SubscribeReplacesAndUnsubscribeReleases) {
  // These records live in the test body and not in `subs`, so TearDown() does not know them. They
  // must be unsubscribed before the test returns, or their sessions would count as leaks.
  CanardRxSubscription first{};
  CanardRxSubscription second{};
  int first_handler = 1;
  int second_handler = 2;
  first.user_reference = &first_handler;
  second.user_reference = &second_handler;
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindMessage, 77, 64, 1000, &first), 1);
  EXPECT_EQ(first.user_reference, &first_handler);  // kept
  // An unfinished transfer in the first subscription holds a session and a buffer.
  feed(message_id(4, 77, 9), {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 0)});
  EXPECT_EQ(heap.live_blocks(), 2U);
  // The result is 0 when an existing subscription was replaced and 1 when there was none.
  // Replacement must also free the old record's session and buffer, hence no live blocks
  // afterwards.
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindMessage, 77, 64, 1000, &second), 0);
  EXPECT_EQ(heap.live_blocks(), 0U);
  ASSERT_EQ(feed(message_id(4, 77, 9), {1, tail(true, true, true, 1)}), 1);
  EXPECT_EQ(received_subs[0], &second);
  // Same port under another kind is a different subscription.
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindRequest, 77, 64, 1000, &first), 1);
  // Moving a record to another port unlinks it from the old one.
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindMessage, 78, 64, 1000, &second), 1);
  EXPECT_EQ(feed(message_id(4, 77, 9), {1, tail(true, true, true, 2)}), 0);
  EXPECT_EQ(canardRxUnsubscribe(&ins, CanardTransferKindMessage, 78), 1);
  EXPECT_EQ(canardRxUnsubscribe(&ins, CanardTransferKindMessage, 78), 0);
  EXPECT_EQ(canardRxUnsubscribe(&ins, CanardTransferKindRequest, 77), 1);
  EXPECT_EQ(canardRxUnsubscribe(&ins, static_cast<CanardTransferKind>(3), 77), -CANARD_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindMessage, 1, 1, 1, nullptr), -CANARD_ERROR_INVALID_ARGUMENT);
  // A subject no frame can carry is accepted and simply never matches.
  EXPECT_EQ(canardRxSubscribe(&ins, CanardTransferKindMessage, 9000, 8, 1000, &first), 1);
  EXPECT_EQ(canardRxUnsubscribe(&ins, CanardTransferKindMessage, 9000), 1);
  release_received();
}

// ------------------------------------------------------------------------------------------------
// Memory held by reception: released once a source goes quiet, bounded per port

// First frames of unfinished transfers from many sources, as a careless or hostile peer sends them.
class Bounded : public MultiFrame {
 protected:
  // Each source sends a start frame without an end, which normally leaves a session and a buffer
  // allocated. Results are not checked here. The sum of the arguments must stay at or below 255,
  // or the 8-bit counter would wrap and the loop not end.
  void start_transfers(uint8_t first_source, uint8_t count, CanardMicrosecond at_usec) {
    for (uint8_t s = first_source; s < first_source + count; s++) {
      feed(message_id(4, kSubject, s), {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 0)}, at_usec);
    }
  }
  // The limit is one step per pair of transfer kind and node ID. The tests rely on it being enough
  // to release every expired session in a single call.
  size_t sweep_everything(CanardMicrosecond now_usec) {
    return canardRxSweep(&ins, now_usec, CANARD_NUM_TRANSFER_KINDS * (CANARD_NODE_ID_MAX + 1U));
  }
  static constexpr CanardMicrosecond kTimeout = 50'000;
};

TEST_F(Bounded, SweepReleasesQuietSourcesOnlyAfterTheirTimeoutAndInBoundedSteps) {
  subscribe(CanardTransferKindMessage, kSubject, 100, kTimeout);
  start_transfers(1, 40, 1000);
  EXPECT_EQ(heap.live_blocks(), 80U);  // a session and a buffer each
  EXPECT_EQ(sweep_everything(1000 + kTimeout), 0U) << "not yet past the timeout";
  // A source that keeps talking keeps its session; the bounded sweep needs several calls.
  ASSERT_EQ(feed(message_id(4, kSubject, 7), {7, tail(true, true, true, 1)}, 1000 + kTimeout), 1);
  release_received();
  size_t released = 0;
  size_t calls = 0;
  while (released < 39U && calls < 100U) {
    // The other 39 sources were last heard at 1000, so they are past the timeout by 2, while
    // source 7 spoke only 2 microseconds ago. At most 16 go per call, so at least three calls are
    // needed (16, 16, 7). The cap of 100 calls keeps a sweep that makes no progress from hanging
    // the test.
    const size_t now = canardRxSweep(&ins, 1001 + kTimeout + 1, 16);
    EXPECT_LE(now, 16U);
    released += now;
    calls++;
  }
  EXPECT_EQ(released, 39U);
  EXPECT_GE(calls, 3U);
  EXPECT_EQ(heap.live_blocks(), 1U);  // source 7's session, its transfer delivered
  // Source 7 was last heard at 1000 + kTimeout, so it is now one microsecond past its own timeout.
  EXPECT_EQ(sweep_everything(1000 + 2 * kTimeout + 1), 1U);
  EXPECT_EQ(heap.live_blocks(), 0U);
  // A released source starts afresh, even with the transfer ID it used last.
  EXPECT_EQ(feed(message_id(4, kSubject, 7), {7, tail(true, true, true, 1)}, 1000 + 2 * kTimeout + 2), 1);
  release_received();
}

TEST_F(Bounded, BufferOfATransferThatCannotCompleteIsReleasedAtOnce) {
  subscribe(CanardTransferKindMessage, kSubject, 100, kTimeout);
  const auto a = make(9, kSubject, 3, bytes(30));
  const auto b = make(9, kSubject, 4, bytes(30));
  const uint32_t id = message_id(4, kSubject, 9);
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    CanardMicrosecond at_usec;
    uint8_t iface;
    size_t blocks_after;  // the session alone, or the session and the buffer
  };
  // A frame of transfer 4 shows that the source has moved on, and a long silence that it gave up,
  // so in both cases the buffer goes and the session stays. A copy on another interface or a
  // repeated start says nothing against transfer 3, so its buffer is kept.
  const Case cases[] = {
      {"a middle frame of the source's next transfer", b[1], 2000, 0, 1},
      {"a frame after a silence longer than the timeout", a[1], 2000 + kTimeout + 1, 0, 1},
      {"the same transfer's frame on another interface", a[1], 2000, 1, 2},
      {"a repeated first frame", a[0], 2000, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The largest possible time makes every session look expired, so each case starts from an
    // empty heap and can use transfer ID 3 again without being taken for a duplicate.
    sweep_everything(~0ULL);
    ASSERT_EQ(feed(id, a[0], 1000), 0);
    ASSERT_EQ(heap.live_blocks(), 2U);
    EXPECT_EQ(feed(id, c.frame, c.at_usec, c.iface), 0);
    EXPECT_EQ(heap.live_blocks(), c.blocks_after);
  }
}

TEST_F(Bounded, PortLimitsRefuseNewUnfinishedTransfersAndRecycleIdleSessions) {
  ins.rx_sessions_per_port_max = 4;
  ins.rx_unfinished_per_port_max = 2;
  subscribe(CanardTransferKindMessage, kSubject, 100, kTimeout);
  CanardRxSubscription& other = subscribe(CanardTransferKindMessage, kSubject + 1, 100, kTimeout);
  start_transfers(1, 2, 1000);
  // A third unfinished transfer is refused on this port, not on another one.
  EXPECT_EQ(feed(message_id(4, kSubject, 3), {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 0)}, 1001), -CANARD_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(feed(message_id(4, kSubject + 1, 3), {0, 1, 2, 3, 4, 5, 6, tail(true, false, true, 0)}, 1001), 0);
  EXPECT_EQ(other.unfinished_held, 1U);
  // Single-frame transfers from many more sources are all delivered: idle sessions are recycled,
  // least recently heard first, and sessions with unfinished transfers are kept.
  for (uint8_t s = 10; s < 60; s++) {
    // The timestamps run from 1012 to 1061, far inside the 50'000 timeout, so sessions are
    // recycled because of the limit of 4 and not because they expired. Sources 1 and 2 hold two of
    // them, and the newcomers take turns in the other two.
    EXPECT_EQ(feed(message_id(4, kSubject, s), {s, tail(true, true, true, 0)}, 1002 + s), 1);
  }
  EXPECT_EQ(received.size(), 50U);
  EXPECT_EQ(subs.front().sessions_held, 4U);
  EXPECT_EQ(subs.front().unfinished_held, 2U);
  // The refused source's session (3) was recycled; the two unfinished transfers still complete.
  for (uint8_t s = 1; s <= 2; s++) {
    EXPECT_EQ(feed(message_id(4, kSubject, s), {7, 8, tail(false, true, false, 0)}, 2000), 0) << "CRC of a made-up tail";
  }
  // A failed CRC ends a transfer as much as a delivery does, so both places in the unfinished
  // quota must be free again.
  EXPECT_EQ(subs.front().unfinished_held, 0U);
  // With every session busy with an unfinished transfer, a new source is refused until the sweep.
  sweep_everything(~0ULL);
  // The limit is lowered only after the sweep has emptied the port, so that two unfinished
  // transfers are enough to occupy every session.
  ins.rx_sessions_per_port_max = 2;
  start_transfers(1, 2, 3000);
  EXPECT_EQ(subs.front().sessions_held, 2U);
  EXPECT_EQ(feed(message_id(4, kSubject, 99), {1, tail(true, true, true, 0)}, 3001), -CANARD_ERROR_OUT_OF_MEMORY);
  // The unfinished transfers began at 3000 and are now past the timeout by 2. One of them can be
  // evicted on demand, without a sweep in between.
  EXPECT_EQ(feed(message_id(4, kSubject, 99), {1, tail(true, true, true, 0)}, 3002 + kTimeout), 1)
      << "an unfinished transfer gone quiet gives way";
  release_received();
}

}  // namespace
