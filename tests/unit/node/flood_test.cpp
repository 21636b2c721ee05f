// The node under floods of careless and hostile peers (tests/support/floods.h): it keeps
// heartbeating and answering, what reception holds stays within its bound so that the transmit
// queues always find memory, and the arena is back at its baseline once the sources' transfer-ID
// timeouts have passed.
#include <algorithm>

#include "board/transport_heap.h"
#include "floods.h"
#include "node/state/state.h"
#include "node/uavcan_thread.h"
#include "node_fixture.h"
#include "o1heap.h"

namespace {

using test::Peer;

size_t arena_allocated() { return o1heapGetDiagnostics(board::transport_heap()).allocated; }

// What reception holds now: the arena less the transmit queues.
size_t reception_allocated() {
  const auto& q = node::state::state.queues;
  return arena_allocated() - (q[0].size + q[1].size) * floods::queued_frame_bytes();
}

class Flooded : public test::NodeTest {
 protected:
  void SetUp() override {
    test::NodeTest::SetUp();
    ASSERT_EQ(configSet("uavcan.node.id", floods::NODE), 0);
    ASSERT_EQ(configSet("uavcan.sub.readiness.id", floods::READINESS), 0);
    ASSERT_EQ(configSet("uavcan.sub.setpoint.id", floods::SETPOINT), 0);
    ASSERT_EQ(configSet("id_in_esc_group", 0), 0);
    peer_.listen(CanardTransferKindMessage, 7509);
    peer_.listen(CanardTransferKindResponse, floods::GET_INFO);
    ASSERT_EQ(uavcan_node_1_0::init(), 0);
    wait_ms(100);
  }

  // True when a GetInfo request of the test's client is answered within 100 ms.
  bool answers_get_info() {
    const size_t before = peer_.on_port(floods::GET_INFO).size();
    peer_.send(CanardTransferKindRequest, floods::GET_INFO, floods::NODE, {}, tid_++);
    wait_ms(100);
    return peer_.on_port(floods::GET_INFO).size() > before;
  }

  Peer peer_{0};
  CanardTransferID tid_ = 0;
};

// The reception limits of the node leave room for both transmit queues filled to their capacity.
TEST_F(Flooded, EveryFloodLeavesTheNodeAnsweringWithinItsBoundAndTheArenaBackAtBaseline) {
  const size_t capacity = o1heapGetDiagnostics(board::transport_heap()).capacity;
  const size_t transmit_reserve = 2 * 100 * floods::queued_frame_bytes();
  for (const floods::Flood& flood : floods::all()) {
    SCOPED_TRACE(flood.name);
    wait_ms(2500);  // the previous flood's sources and the client's own session are released
    const size_t baseline = arena_allocated();
    size_t reception_peak = 0;
    const size_t beats_before = peer_.on_port(7509).size();
    for (const floods::Step& step : flood.steps) {
      for (const sim::can::Frame& f : step.frames) peer_.port().send(f);
      for (uint32_t ms = 0; ms < step.wait_ms || !peer_.port().out.empty(); ms++) {
        wait_ms(1);
        reception_peak = std::max(reception_peak, reception_allocated() - baseline);
      }
    }
    // The answers to a legal crowd fill the transmit queue for a while; then the node answers again.
    for (int ms = 0; ms < 1000 && node::state::state.queues[0].size > 0; ms++) wait_ms(1);
    EXPECT_TRUE(answers_get_info()) << "right after the flood";
    EXPECT_LE(reception_peak, capacity - transmit_reserve) << "reception took memory the transmit queues need";
    wait_ms(2100);
    EXPECT_GT(peer_.on_port(7509).size(), beats_before);
    EXPECT_EQ(arena_allocated(), baseline) << "after the transfer-ID timeout";
    EXPECT_TRUE(answers_get_info()) << "after the timeout";
  }
  EXPECT_EQ(o1heapGetDiagnostics(board::transport_heap()).oom_count, 0U);
}

}  // namespace
