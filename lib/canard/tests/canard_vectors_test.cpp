// The transport against frames and transfers produced by pycyphal (tests/vectors).
#include <algorithm>

#include "vector_file.h"
#include "canard_fixture.h"

namespace {

using canard_test::Transport;
using vectors::TransferCase;

CanardTransferKind kind_of(const TransferCase& c) {
  if (c.kind == "req") return CanardTransferKindRequest;
  if (c.kind == "resp") return CanardTransferKindResponse;
  return CanardTransferKindMessage;
}

class Vectors : public Transport {
 protected:
  static const std::vector<TransferCase>& cases() {
    static const std::vector<TransferCase> all = vectors::read_can_transfers();
    return all;
  }
  const TransferCase& get(const std::string& name) {
    const TransferCase& c = vectors::find_transfer(cases(), name);
    EXPECT_FALSE(c.frames.empty()) << "missing vector " << name;
    return c;
  }
  // Receives as the destination of services (any node for messages).
  void listen_for(const TransferCase& c, size_t extent = 1024) {
    ins.node_id = c.destination.value_or(100);
    subscribe(kind_of(c), c.port, extent);
  }
  void feed_all(const TransferCase& c, CanardMicrosecond t = 1000, uint8_t iface = 0) {
    for (const auto& f : c.frames) {
      feed(f.can_id, f.data, t, iface);
    }
  }
  void expect_transfer(const CanardRxTransfer& t, const TransferCase& c) {
    EXPECT_EQ(t.metadata.transfer_kind, kind_of(c)) << c.name;
    EXPECT_EQ(t.metadata.priority, c.priority) << c.name;
    EXPECT_EQ(t.metadata.port_id, c.port) << c.name;
    EXPECT_EQ(t.metadata.remote_node_id, c.source.value_or(CANARD_NODE_ID_UNSET)) << c.name;
    EXPECT_EQ(t.metadata.transfer_id, c.transfer_id) << c.name;
    // CAN FD frames are padded with zeros to a valid length; the padding arrives as payload
    // (DSDL decoders ignore it). Classic CAN needs no padding.
    auto payload = payload_of(t);
    ASSERT_GE(payload.size(), c.payload.size()) << c.name;
    EXPECT_TRUE(std::all_of(payload.begin() + static_cast<ptrdiff_t>(c.payload.size()), payload.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(c.mtu > CANARD_MTU_CAN_CLASSIC || payload.size() == c.payload.size()) << c.name;
    payload.resize(c.payload.size());
    EXPECT_EQ(payload, c.payload) << c.name;
  }
};

TEST_F(Vectors, FileHoldsTheExpectedCases) {
  EXPECT_GE(cases().size(), 15U);
  EXPECT_EQ(get("heartbeat").frames.at(0).can_id, 0x107D552AU);
  EXPECT_EQ(get("getinfo_request").frames.at(0).can_id, 0x136B957BU);
  EXPECT_EQ(get("register_access_300").payload.size(), 300U);
}

// Every pycyphal transfer is reassembled with its metadata and payload.
TEST_F(Vectors, PycyphalFramesAreReassembled) {
  for (const TransferCase& c : cases()) {
    SCOPED_TRACE(c.name);
    listen_for(c);
    feed_all(c);
    ASSERT_EQ(received.size(), 1U);
    expect_transfer(received[0], c);
    release_received();
    canardRxUnsubscribe(&ins, kind_of(c), c.port);
    subs.clear();
  }
}

// Our transmitter produces the frames pycyphal produced for the same transfer. Anonymous sources
// are pseudo-random on both sides, so only the rest of their identifier must match.
TEST_F(Vectors, OurFramesEqualPycyphalFrames) {
  for (const TransferCase& c : cases()) {
    SCOPED_TRACE(c.name);
    que = canardTxInit(100, c.mtu);
    ins.node_id = c.source.value_or(CANARD_NODE_ID_UNSET);
    const CanardTransferMetadata meta{static_cast<CanardPriority>(c.priority), kind_of(c), c.port,
                                      c.destination.value_or(CANARD_NODE_ID_UNSET), c.transfer_id};
    ASSERT_EQ(canardTxPush(&que, &ins, 0, &meta, c.payload.size(), c.payload.data()), static_cast<int32_t>(c.frames.size()));
    std::vector<std::vector<uint8_t>> data;
    const auto items = drain_tx(&data);
    const uint32_t id_mask = c.source ? 0x1FFFFFFFU : 0x1FFFFF80U;
    for (size_t i = 0; i < items.size(); i++) {
      EXPECT_EQ(items[i].frame.extended_can_id & id_mask, c.frames[i].can_id & id_mask) << "frame " << i;
      EXPECT_EQ(data[i], c.frames[i].data) << "frame " << i;
    }
  }
}

TEST_F(Vectors, InterleavedTransfersFromTwoSources) {
  const TransferCase& a = get("setpoint_a");
  const TransferCase& b = get("setpoint_b");
  listen_for(a, 512);
  for (size_t i = 0; i < std::max(a.frames.size(), b.frames.size()); i++) {
    if (i < b.frames.size()) feed(b.frames[i].can_id, b.frames[i].data);
    if (i < a.frames.size()) feed(a.frames[i].can_id, a.frames[i].data);
  }
  ASSERT_EQ(received.size(), 2U);
  expect_transfer(received[0], b);
  expect_transfer(received[1], a);
}

TEST_F(Vectors, TransferOnBothInterfacesCompletesOnce) {
  const TransferCase& c = get("register_access_300");
  listen_for(c, 515);
  for (const auto& f : c.frames) {
    feed(f.can_id, f.data, 1000, 1);
    feed(f.can_id, f.data, 1000, 0);
  }
  ASSERT_EQ(received.size(), 1U);
  expect_transfer(received[0], c);
}

TEST_F(Vectors, RestartedSenderTransferIdIsAcceptedAfterTheTimeout) {
  const TransferCase& c = get("heartbeat");
  listen_for(c, 12);
  feed_all(c, 1'000'000);
  feed_all(c, 2'000'000);  // same transfer ID from a sender that restarted within 1 s
  EXPECT_EQ(received.size(), 1U);
  feed_all(c, 3'000'001);  // more than the 2 s timeout after the last accepted transfer
  EXPECT_EQ(received.size(), 2U);
}

TEST_F(Vectors, TransferIdWrapFromPycyphal) {
  const TransferCase& last = get("tid_wrap_31");
  const TransferCase& first = get("tid_wrap_0");
  listen_for(last, 8);
  feed_all(last);
  feed_all(first);
  ASSERT_EQ(received.size(), 2U);
  expect_transfer(received[1], first);
}

TEST_F(Vectors, ExtentTruncatesRegisterValue) {
  const TransferCase& c = get("register_access_300");
  listen_for(c, 100);
  feed_all(c);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(payload_of(received[0]), std::vector<uint8_t>(c.payload.begin(), c.payload.begin() + 100));
}

}  // namespace
