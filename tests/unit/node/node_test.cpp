// The node against a peer on the simulated bus: set-up lines, the loops, reception and
// transmission, ExecuteCommand and plug-and-play.
#include <optional>

#include "bootloader_interface.h"
#include "hashing/crc64.h"
#include "board/unique_id.h"
#include "board_sim.h"
#include "node/essential/essential.h"
#include "node/can_interrupt/can_interrupt.h"
#include "node/init_can.h"
#include "node/pnp.h"
#include "node/reception.h"
#include "node/state/state.h"
#include "node/time.h"
#include "node/transmit.h"
#include "node/uavcan_thread.h"
#include "node_fixture.h"
#include "o1heap.h"
#include "platform/can_hal.h"
#include "platform/kernel.h"
#include "uavcan/node/ExecuteCommand_1_1.h"
#include "uavcan/pnp/NodeIDAllocationData_1_0.h"

namespace {

using node::state::state;
using test::Peer;

constexpr CanardNodeID NODE = 42;

// Fixture for tests that either start the whole node with start_with_id, whose own thread then
// does the work, or call only init_canard and drive single functions by hand, so that queues and
// counters can be checked between steps.
class Node : public test::NodeTest {
 protected:
  void start_with_id(CanardNodeID id) {
    ASSERT_EQ(configSet("uavcan.node.id", id), 0);
    ASSERT_EQ(uavcan_node_1_0::init(), 0);
    // Long enough for the first pass of the node, which already sends a heartbeat.
    wait_ms(20);
  }
  // Sends an ExecuteCommand request and returns the status byte of the answer, or 0xFF when none
  // ever came. The request goes to NODE, so the node must have been started with that ID, and the
  // peer must already listen for responses on 435. Callers pass a new transfer ID each time, since
  // a repeated one would be dropped as a duplicate.
  uint8_t command(Peer& peer, uint16_t cmd, const std::string& parameter, CanardTransferID tid) {
    // Serialised by hand: the command in little-endian order, then the parameter length in one
    // byte, which limits the parameter to 255 characters. Command 12345 (0x3039) goes out as 0x39,
    // 0x30.
    std::vector<uint8_t> req{static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(parameter.size())};
    req.insert(req.end(), parameter.begin(), parameter.end());
    const size_t before = peer.on_port(435).size();
    peer.send(CanardTransferKindRequest, 435, NODE, req, tid);
    wait_ms(20);
    const auto responses = peer.on_port(435);
    // Checked here because the return value alone could be the status of an earlier answer.
    EXPECT_EQ(responses.size(), before + 1);
    return responses.empty() ? 0xFF : responses.back().payload.at(0);
  }
};

// Only init_canard runs here, without the node thread, so the console holds nothing but the set-up
// lines and can be compared whole. In these lines res=1 is the libcanard result for a new
// subscription, and 65535 below marks a port that is not set.
TEST_F(Node, SetUpWithDefaultParametersReportsEachPortAndSubscribesTheServices) {
  init_canard();
  // 255 is CANARD_NODE_ID_UNSET: without a stored ID the node starts out anonymous.
  EXPECT_EQ(state.canard.node_id, 255);
  const std::string expected =
      "Current minor version is 1\r\n1\r\n1\r\n"
      "no uavcan.pub.feedback.id\r\nno uavcan.pub.status.id\r\nno uavcan.pub.power.id\r\nno uavcan.pub.dynamics.id\r\n"
      "has id_in_esc_group\r\nhas ttl_milliseconds\r\n"
      "New sub uavcan.node.GetInfo: 430, res=1\r\nNew sub uavcan.node.ExecuteCommand: 435, res=1\r\n"
      "New sub uavcan.register.Access: 384, res=1\r\nNew sub uavcan.register.List: 385, res=1\r\n"
      "no uavcan.sub.note_response.id\r\nno uavcan.sub.setpoint.id\r\nno uavcan.sub.readiness.id\r\n";
  EXPECT_EQ(console(), expected);
  EXPECT_EQ(state.ttl_milliseconds, 500);
  EXPECT_EQ(state.publish_ports.esc_status, 65535);
  EXPECT_EQ(state.control_mode, node::state::RPM);
}

TEST_F(Node, SameSubjectForTwoSubscriptionsTheLaterReplacesTheEarlier) {
  ASSERT_EQ(configSet("uavcan.sub.readiness.id", 77), 0);
  ASSERT_EQ(configSet("uavcan.sub.setpoint.id", 77), 0);
  ASSERT_EQ(configSet("control_mode_rpm", 0), 0);
  ASSERT_EQ(configSet("id_in_esc_group", 3), 0);
  init_canard();
  const std::string out = console();
  EXPECT_NE(out.find("New sub uavcan.sub.setpoint.id: 77, res=1\r\n"), std::string::npos);
  // Setpoint is subscribed before readiness, and libcanard keeps one subscription per kind and
  // port. The second call therefore removes the first and returns 0 instead of 1.
  EXPECT_NE(out.find("New sub uavcan.sub.readiness.id: 77, res=0\r\n"), std::string::npos);
  EXPECT_NE(out.find("id_in_esc_group=3\r\n"), std::string::npos);
  EXPECT_EQ(state.control_mode, node::state::DUTYCYCLE);
}

TEST_F(Node, HeartbeatOnTheFirstPassThenOncePerSecond) {
  Peer peer(0);
  // The peer has to listen before the node starts, or it would miss the heartbeat of the first
  // pass.
  peer.listen(CanardTransferKindMessage, 7509);
  start_with_id(NODE);
  ASSERT_EQ(peer.on_port(7509).size(), 1U);  // before any period elapsed
  wait_ms(3100);
  const auto beats = peer.on_port(7509);
  // One heartbeat at the start and one after each of the three full seconds; the transfer ID
  // counts from 0, so the fourth carries 3.
  ASSERT_EQ(beats.size(), 4U);
  EXPECT_EQ(beats[3].payload, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0}));  // uptime 3 s, nominal, operational
  EXPECT_EQ(beats[3].metadata.transfer_id, 3);
  EXPECT_NE(console().find("Has this node_id after pnp: 42\r\n"), std::string::npos);
}

TEST_F(Node, RestartRequestedTwiceIsAnsweredTwiceAndServedOnceWhileSavesAreStillServed) {
  Peer peer(0);
  peer.listen(CanardTransferKindResponse, 435);
  start_with_id(NODE);
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_RESTART, "", 0), 0);
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_RESTART, "", 1), 0);
  // An unknown command is still answered while the restart is pending, which shows that the node
  // goes on receiving.
  EXPECT_EQ(command(peer, 12345, "", 2), uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_COMMAND);
  EXPECT_TRUE(os::isRebootRequested());
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_STORE_PERSISTENT_STATES, "", 3), 0);
  EXPECT_FALSE(state.is_save_requested);  // served (only the node thread clears it) while the restart is pending
  const std::string out = console();
  size_t sent = 0;
  // Counts every occurrence of the line, resuming one character after the last hit; a single find
  // could not tell one restart from two.
  for (size_t at = out.find("remaining frames before restarting"); at != std::string::npos;
       at = out.find("remaining frames before restarting", at + 1)) {
    sent++;
  }
  EXPECT_EQ(sent, 1U);
  EXPECT_NE(out.find("Restart is requested.\r\n"), std::string::npos);
}

TEST_F(Node, FactoryResetErasesTheStoredConfigurationInTheNodeThread) {
  Peer peer(0);
  peer.listen(CanardTransferKindResponse, 435);
  ASSERT_EQ(configSet("ttl_milliseconds", 321), 0);
  // The value has to be in storage before the reset, or the erased bytes checked at the end would
  // prove nothing.
  ASSERT_GE(configSave(), 0);
  start_with_id(NODE);
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_FACTORY_RESET, "", 0), 0);
  // The command only sets a flag and is answered; the node thread does the erasing, so it gets a
  // little more time.
  wait_ms(5);
  EXPECT_FALSE(state.is_erase_requested);
  // The parameter is back at its default of 500, while state still has the 321 copied from it at
  // start-up.
  EXPECT_EQ(configGet("ttl_milliseconds"), 500.0F);
  EXPECT_EQ(state.ttl_milliseconds, 321) << "the running node keeps what it loaded";
  // Nothing stored is left for the next start to load.
  uint8_t stored[16] = {};
  ASSERT_EQ(backend_.read(0, stored, sizeof stored), 0);
  // 0xFF is what erased flash reads as.
  for (const uint8_t byte : stored) EXPECT_EQ(byte, 0xFF);
}

TEST_F(Node, WithOneInterfaceOnlyTheFirstIsConfiguredReadAndQueued) {
  sim::set_hw_minor(0);  // a board with CAN1 only
  init_canard();
  // rfind with position 0 tests for a prefix. The result line "1" appears once here, against twice
  // on the board with two interfaces.
  EXPECT_EQ(console().rfind("Current minor version is 0\r\n1\r\nno uavcan.pub.feedback.id\r\n", 0), 0U);
  // A frame waiting in the second controller is left there by the interrupt body.
  BxCANTimings timings{};
  ASSERT_TRUE(bxCANComputeTimings(36000000, 1000000, &timings));
  // The node leaves the second controller alone on this board, so the test sets it up itself;
  // otherwise no frame could arrive there to be ignored.
  can_hal_enable_and_reset(1);
  ASSERT_TRUE(bxCANConfigure(1, timings, false));
  Peer peer(1);
  peer.send(CanardTransferKindMessage, 1000, CANARD_NODE_ID_UNSET, {1}, 0);
  wait_ms(1);
  can_interrupt::receive_and_queue_for_processing(1);
  EXPECT_EQ(can_interrupt::fifo_queues[1].length, 0);
  // The two low bits of RF0R count the frames pending in the hardware FIFO: the frame arrived and
  // was not read out.
  EXPECT_EQ(can_hal_read_rx_fifo_status(1).rf0r & 3U, 1U);
  // Transfers are queued on the first interface only.
  node::essential::publish_heartbeat(state.canard, state);
  EXPECT_EQ(state.queues[0].size, 1U);
  EXPECT_EQ(state.queues[1].size, 0U);
  EXPECT_EQ(transmit(state), 1);
}

TEST_F(Node, ReadinessIsStoredAsReceivedAndTheFeedbackCarriesIt) {
  ASSERT_EQ(configSet("uavcan.sub.readiness.id", 50), 0);
  ASSERT_EQ(configSet("uavcan.pub.feedback.id", 51), 0);
  Peer peer(0);
  peer.listen(CanardTransferKindMessage, 51);
  start_with_id(NODE);
  EXPECT_EQ(state.readiness, node::state::SLEEP);
  EXPECT_TRUE(peer.on_port(51).empty());                                      // nothing but the status while SLEEP
  // 0xFD is 11111101 in binary, so its two low bits give 1 and the set bits above them must have
  // no effect.
  peer.send(CanardTransferKindMessage, 50, CANARD_NODE_ID_UNSET, {0xFD}, 0);  // only the two low bits count
  wait_ms(1100);
  EXPECT_EQ(static_cast<int>(state.readiness), 1);  // no named member, stored all the same
  const auto feedback = peer.on_port(51);
  ASSERT_FALSE(feedback.empty());
  EXPECT_EQ(feedback.back().payload.at(0) & 3U, 1U);
  // Missing bytes of a Cyphal message are read as zeros, so an empty payload decodes to readiness
  // 0.
  peer.send(CanardTransferKindMessage, 50, CANARD_NODE_ID_UNSET, {}, 1);  // empty: SLEEP
  wait_ms(5);
  EXPECT_EQ(state.readiness, node::state::SLEEP);
}

TEST_F(Node, SoftwareUpdateHandsTheRequestToTheBootLoader) {
  Peer peer(0);
  peer.listen(CanardTransferKindResponse, 435);
  start_with_id(NODE);
  // Status 4 is a bad parameter: without a file name there is nothing to update from, so no
  // restart may be requested either.
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_BEGIN_SOFTWARE_UPDATE, "", 0), 4);
  EXPECT_FALSE(state.is_restart_required);
  // 255 characters is the longest path a request can carry, and it fills the 256-byte field up to
  // its last byte, which must remain the terminator.
  const std::string path(255, 'p');
  EXPECT_EQ(command(peer, uavcan_node_ExecuteCommand_Request_1_1_COMMAND_BEGIN_SOFTWARE_UPDATE, path, 1), 0);
  EXPECT_TRUE(state.is_restart_required);
  const std::optional<AppShared> record = VolatileStorage<AppShared>(getAppSharedStructLocation()).take();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->can_bus_speed, 1000000U);
  EXPECT_EQ(record->uavcan_node_id, NODE);
  // The node that sent the command is recorded as the file server from which the boot loader is to
  // fetch the image.
  EXPECT_EQ(record->uavcan_fw_server_node_id, Peer::ID);
  EXPECT_EQ(std::string(record->uavcan_file_name, 255), path);
  EXPECT_EQ(record->uavcan_file_name[255], '\0');
  EXPECT_NE(console().find("Bad parameter\r\n"), std::string::npos);
}

TEST_F(Node, StaleFramesLeaveTheQueueUnsentAndCount) {
  test::TestPort listener(0);
  init_canard();
  const CanardTransferMetadata m{CanardPriorityNominal, CanardTransferKindMessage, 1000, CANARD_NODE_ID_UNSET, 0};
  const uint8_t payload[3] = {1, 2, 3};
  // Three bytes fit into a single frame, hence the result 1. The deadline of 5 us has passed once
  // the wait below is over.
  ASSERT_EQ(canardTxPush(&state.queues[0], &state.canard, 5, &m, sizeof payload, payload), 1);  // deadline 5 us
  wait_ms(1);
  // The return value counts frames taken off the queue, including those dropped for their age, so
  // 1 does not mean that anything was sent.
  EXPECT_EQ(transmit(state), 1);
  EXPECT_EQ(state.queues[0].size, 0U);
  wait_ms(1);
  EXPECT_TRUE(listener.in.empty());
}

TEST_F(Node, ResponsesExpireOneSecondAfterTheRequestArrived) {
  Peer peer(0);
  peer.listen(CanardTransferKindResponse, 430);
  init_canard();
  // Set directly, because a response needs a source node ID and cannot be sent anonymously.
  state.canard.node_id = NODE;
  // Lets the clock run past one second, so that subtracting an age of 1000001 us cannot wrap the
  // unsigned timestamp below zero.
  wait_ms(1100);
  const uint8_t payload[1] = {7};
  CanardTransferID transfer_id = 5;
  // The deadline is the request's timestamp plus one second: the first age puts it 1 us in the
  // past, the second leaves 1 ms to send.
  for (const CanardMicrosecond age : {1000001ULL, 999000ULL}) {
    CanardRxTransfer request{};
    request.metadata = {CanardPriorityHigh, CanardTransferKindRequest, 430, Peer::ID, transfer_id++};
    request.timestamp_usec = get_monotonic_microseconds() - age;
    push_response(state, request, sizeof payload, payload);
    EXPECT_EQ(transmit(state), board::get_max_can_interface_index() + 1) << age;  // one frame per interface
    wait_ms(1);
  }
  const auto responses = peer.on_port(430);
  ASSERT_EQ(responses.size(), 1U);  // the older request's answer was past its deadline
  // The answer takes its priority and transfer ID from the request. ID 6 identifies the second
  // one, since the first had 5.
  EXPECT_EQ(responses[0].metadata.priority, CanardPriorityHigh);
  EXPECT_EQ(responses[0].metadata.transfer_id, 6);
  EXPECT_EQ(responses[0].metadata.remote_node_id, NODE);
}

TEST_F(Node, DrainedQueueRestartsAtSlotZeroAndUnhandledTransfersLeaveNoAllocation) {
  Peer peer(0);
  init_canard();
  enable_interrupt_handlers();
  CanardRxSubscription unhandled{};  // a port without a handler object
  ASSERT_EQ(canardRxSubscribe(&state.canard, CanardTransferKindMessage, 1234, 64, 2000000, &unhandled), 1);
  // 20 bytes and the 2-byte CRC make 22, which at 7 payload bytes per frame need four frames.
  const std::vector<uint8_t> payload(20, 0xAB);  // four frames with the transfer CRC
  peer.send(CanardTransferKindMessage, 1234, CANARD_NODE_ID_UNSET, payload, 0);
  wait_ms(2);
  EXPECT_EQ(can_interrupt::fifo_queues[0].length, 4);
  accept_transfers(state);
  // The first transfer from a peer allocates a session that libcanard keeps, so the baseline is
  // taken after it. Any growth after the second transfer would be a payload that was not freed.
  const size_t after_first = o1heapGetDiagnostics(board::transport_heap()).allocated;  // the session stays
  // Both counters return to 0 once the queue is empty, so the next burst has all the slots ahead
  // of it again.
  EXPECT_EQ(can_interrupt::fifo_queues[0].push_counter, 0);
  EXPECT_EQ(can_interrupt::fifo_queues[0].pop_counter, 0);
  peer.send(CanardTransferKindMessage, 1234, CANARD_NODE_ID_UNSET, payload, 1);
  wait_ms(2);
  accept_transfers(state);
  EXPECT_EQ(o1heapGetDiagnostics(board::transport_heap()).allocated, after_first);
}

TEST_F(Node, PollingOnAnIdleBusSleepsOneTickAndReturnsEmpty) {
  init_canard();
  const systime_t before = chTimeNow();
  const auto [transfer, handler] = receive_transfer(state);
  EXPECT_FALSE(transfer.has_value());
  EXPECT_EQ(handler, nullptr);
  // The sleep keeps a loop that polls an empty queue from taking the processor from threads of
  // lower priority.
  EXPECT_EQ(chTimeNow() - before, 1U);
}

class Pnp : public test::NodeTest {
 protected:
  // Builds the allocator's answer: 6 bytes of hash, 1 byte for the element count and 2 for the ID,
  // 9 in total, which is the size of the buffer.
  static std::vector<uint8_t> response(uint64_t hash, uint16_t id) {
    uavcan_pnp_NodeIDAllocationData_1_0 msg{};
    msg.unique_id_hash = hash;
    msg.allocated_node_id.count = 1;
    msg.allocated_node_id.elements[0].value = id;
    std::vector<uint8_t> buf(9);
    size_t size = buf.size();
    EXPECT_EQ(uavcan_pnp_NodeIDAllocationData_1_0_serialize_(&msg, buf.data(), &size), 0);
    buf.resize(size);
    return buf;
  }
  // Computes the hash independently of the node: the CRC-64 of the unique ID cut to its low 48
  // bits, the width of the message field. An answer with another hash is meant for another node.
  static uint64_t hash48() {
    const board::UniqueID uid = board::read_unique_id();
    CRC64 crc;
    crc.update(uid.data(), uid.size());
    return crc.get() & 0xFFFFFFFFFFFFULL;
  }
};

TEST_F(Pnp, StoredIdSkipsTheAllocationSilently) {
  ASSERT_EQ(configSet("uavcan.node.id", 42), 0);
  init_canard();
  console();
  // Capturing starts again to discard the set-up lines, so the comparison sees only what the
  // allocation loop prints.
  test::capture_console();
  node::pnp::plug_and_play_loop(state);
  EXPECT_EQ(console(), "");
  // The hash is filled in even when no allocation takes place.
  EXPECT_NE(state.plug_and_play.unique_id_hash, 0U);
}

TEST_F(Pnp, ResponsesForOthersAndIdsAbove127AreIgnoredAndAnIdAbove255IsCut) {
  Peer peer(0);
  peer.listen(CanardTransferKindMessage, 8166, 9);
  ASSERT_EQ(uavcan_node_1_0::init(), 0);
  wait_ms(3000);  // requests go out; no answer yet
  const auto requests = peer.on_port(8166);
  ASSERT_GE(requests.size(), 3U);
  // A request carries the 48-bit hash and an empty ID array: 6 bytes and a zero count.
  EXPECT_EQ(requests[0].payload.size(), 7U);
  EXPECT_EQ(requests[0].metadata.priority, CanardPrioritySlow);
  // Three answers that must change nothing: one whose hash differs in a single bit, one with ID 0
  // and one with 200, above the largest node ID of 127.
  peer.send(CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, response(hash48() ^ 1U, 50), 0);
  peer.send(CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, response(hash48(), 0), 1);
  peer.send(CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, response(hash48(), 200), 3);  // not a node ID
  wait_ms(100);
  EXPECT_EQ(state.canard.node_id, CANARD_NODE_ID_UNSET);
  peer.send(CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, response(hash48(), 300), 2);
  wait_ms(100);
  // 300 is 0x12C; its low byte 0x2C is 44, a valid node ID, so this answer is accepted where 200
  // was not.
  EXPECT_EQ(state.canard.node_id, 300 & 0xFF);
  EXPECT_FALSE(state.plug_and_play.anonymous);
  EXPECT_EQ(configGet("uavcan.node.id"), 44.0F);
  const std::string out = console();
  EXPECT_NE(out.find("started pnp\r\n"), std::string::npos);
  EXPECT_NE(out.find("finished pnp.\r\nWriting 44 to node_id\r\nNodeID was successfully saved to the configuration.\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("Has this node_id after pnp: 44\r\n"), std::string::npos);
}

// The register allows 0 to 255; anything above the largest node ID means "not set".
TEST_F(Pnp, StoredIdAbove127IsNotSetAndTheNodeAllocatesOne) {
  // 128 is the first value above the valid range and 254 the last before 255, the unset marker
  // itself.
  for (const unsigned stored : {128U, 254U}) {
    ASSERT_EQ(configSet("uavcan.node.id", static_cast<float>(stored)), 0);
    init_canard();
    EXPECT_EQ(state.canard.node_id, CANARD_NODE_ID_UNSET) << stored;
  }
  ASSERT_EQ(configSet("uavcan.node.id", 200), 0);
  Peer peer(0);
  peer.listen(CanardTransferKindMessage, 8166, 9);
  ASSERT_EQ(uavcan_node_1_0::init(), 0);
  wait_ms(1500);
  EXPECT_TRUE(state.plug_and_play.anonymous);
  ASSERT_FALSE(peer.on_port(8166).empty());
  peer.send(CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, response(hash48(), 45), 0);
  wait_ms(100);
  EXPECT_EQ(state.canard.node_id, 45);
  // The allocated ID replaces the unusable 200 in the configuration too, so the next start finds a
  // valid one.
  EXPECT_EQ(configGet("uavcan.node.id"), 45.0F);
  EXPECT_NE(console().find("started pnp\r\n"), std::string::npos);
}

}  // namespace
