// The message handlers against recorded motor commands: which setpoints reach the motor and as
// what, the beeps of acoustic notes, and what each ExecuteCommand does and answers with the motor
// idle or turning. The motor's entries are wrapped (unit.cmake), so the motor itself never runs here.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "node_fixture.h"
#include "bootloader_interface.h"
#include "node/handlers/handlers.h"
#include "node/init_can.h"
#include "node/time.h"
#include "node/transmit.h"
#include "node/state/state.h"
#include "reg/udral/physics/acoustics/Note_0_1.h"
#include "reg/udral/service/actuator/common/sp/Vector31_0_1.h"
#include "uavcan/node/ExecuteCommand_1_1.h"

namespace {

// Equality covers all three fields, so a whole vector of expected calls compares with the recorded
// one, number and order included. The value is a double because it has to hold unsigned speeds,
// signed frequencies and float duty cycles without rounding; 4294967295, for instance, has no
// exact float.
struct MotorCall {
  char kind;  // 'r' motor_set_rpm, 'd' motor_set_duty_cycle, 'b' motor_beep, 's' motor_stop
  double value;
  int argument;  // time to live, or the beep's duration
  bool operator==(const MotorCall&) const = default;
};

// Shared by the motor entries below, which append to it, and the tests, which clear it before the
// step they examine. Without the clearing, calls of an earlier case would count towards the next.
std::vector<MotorCall> g_calls;
// The answer motor_is_idle gives. Commands::SetUp sets it back to true because it outlives a
// single test.
bool g_motor_idle = true;

}  // namespace

namespace stand_in {
void motor_set_rpm(unsigned rpm, int ttl_ms) { g_calls.push_back({'r', double(rpm), ttl_ms}); }
void motor_set_duty_cycle(float dc, int ttl_ms) { g_calls.push_back({'d', dc, ttl_ms}); }
void motor_beep(int frequency, int duration_msec) { g_calls.push_back({'b', double(frequency), duration_msec}); }
// Not recorded, so a handler may ask for the motor's state and still match an empty list of
// expected calls.
bool motor_is_idle() { return g_motor_idle; }
void motor_stop() { g_calls.push_back({'s', 0, 0}); }
}  // namespace stand_in

namespace {

using node::state::state;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Copied into the state by SetUp and expected in each recorded setpoint, which shows that the time
// to live comes from the state and not from a constant in the handler.
constexpr uint16_t TTL_MS = 321;

// Calls the handlers directly with hand-made transfers, so no bus traffic is needed to bring a
// message in.
class Handlers : public test::NodeTest {
 protected:
  void SetUp() override {
    test::NodeTest::SetUp();
    init_canard();
    state.ttl_milliseconds = TTL_MS;
    // Comes last, so that nothing recorded during the setup counts as a handler's doing.
    g_calls.clear();
  }

  // Runs a handler on a payload as the reception would hand it over.
  static void deliver(IHandler& handler, std::vector<uint8_t> payload) {
    // The transfer borrows the bytes of the by-value payload, which are gone once this function
    // returns. Its metadata stays zero, so this suits only handlers that need neither the sender
    // nor the transfer ID.
    CanardRxTransfer transfer{};
    transfer.payload_size = payload.size();
    transfer.payload = payload.data();
    handler(state, &transfer);
  }

  // The first `elements` float16 values of a setpoint vector.
  static std::vector<uint8_t> setpoint(std::vector<float> values, size_t elements) {
    reg_udral_service_actuator_common_sp_Vector31_0_1 msg{};
    // Elements without a given value stay zero. At most 31 values may be passed, as nothing checks
    // the index.
    for (size_t i = 0; i < values.size(); i++) msg.value[i] = values[i];
    std::vector<uint8_t> buf(reg_udral_service_actuator_common_sp_Vector31_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_);
    size_t size = buf.size();
    EXPECT_EQ(reg_udral_service_actuator_common_sp_Vector31_0_1_serialize_(&msg, buf.data(), &size), 0);
    // Serialization writes the whole vector; the cut leaves two bytes per element. With elements =
    // 2 the payload is 4 bytes long, and a node with index 2 finds its element missing.
    buf.resize(2 * elements);
    return buf;
  }
};

TEST_F(Handlers, SetpointsReachTheMotorOnlyWhileEngagedAndForAnElementOfTheVector) {
  using node::state::DUTYCYCLE;
  using node::state::ENGAGED;
  using node::state::RPM;
  // An empty expected list stands for two things: no motor call, and a time-to-live handler that
  // was not armed. Speeds go from rad/s to whole rpm by truncation: 300 * 60 / (2 * pi) = 2864.8
  // gives 2864, and 60 rad/s gives 572.
  struct Case {
    const char* what;
    node::state::ControlMode mode;
    int readiness;
    uint16_t index;
    std::vector<float> values;
    size_t elements;
    std::vector<MotorCall> expected;
  } cases[] = {
      {"300 rad/s", RPM, ENGAGED, 0, {300.0F}, 31, {{'r', 2864, TTL_MS}}},
      {"its own element", RPM, ENGAGED, 2, {1.0F, 2.0F, 60.0F}, 31, {{'r', 572, TTL_MS}}},
      {"beyond the payload", RPM, ENGAGED, 2, {100.0F, 100.0F}, 2, {{'r', 0, TTL_MS}}},
      {"negative speed", RPM, ENGAGED, 0, {-100.0F}, 31, {{'r', 0, TTL_MS}}},
      {"NaN speed", RPM, ENGAGED, 0, {NaN}, 31, {{'r', 0, TTL_MS}}},
      {"infinite speed", RPM, ENGAGED, 0, {INF}, 31, {{'r', std::numeric_limits<unsigned>::max(), TTL_MS}}},
      {"duty cycle", DUTYCYCLE, ENGAGED, 1, {0.0F, 0.5F}, 31, {{'d', 0.5, TTL_MS}}},
      {"empty duty cycle", DUTYCYCLE, ENGAGED, 0, {}, 0, {{'d', 0.0, TTL_MS}}},
      {"standby", RPM, node::state::STANDBY, 0, {300.0F}, 31, {}},
      {"readiness 1", RPM, 1, 0, {300.0F}, 31, {}},
      {"no index", RPM, ENGAGED, 255, {300.0F}, 31, {}},
      {"index past the vector", RPM, ENGAGED, 31, {300.0F}, 31, {}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    // Cleared for each case, or the pointer left by an earlier accepted setpoint would hide a
    // handler that fails to set it.
    ttl_expiry_handler.state = nullptr;
    state.control_mode = c.mode;
    state.readiness = static_cast<node::state::Readiness>(c.readiness);
    state.id_in_esc_group = c.index;
    deliver(setpoint_handler, setpoint(c.values, c.elements));
    EXPECT_EQ(g_calls, c.expected) << c.what;
    EXPECT_EQ(ttl_expiry_handler.state, c.expected.empty() ? nullptr : &state) << c.what;
  }
}

// Leaving ENGAGED through a readiness message changes the state alone: neither a stop nor a zero
// setpoint is sent to the motor.
TEST_F(Handlers, ReadinessChangesNeverCommandTheMotor) {
  state.readiness = node::state::ENGAGED;
  deliver(sub_readiness_handler, {node::state::STANDBY});
  EXPECT_EQ(state.readiness, node::state::STANDBY);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Handlers, NotesBeepWithTruncatedFrequencyAndMilliseconds) {
  // Both numbers are truncated towards zero: 440.9 Hz gives 440, and 0.2509 s is 250.9 ms and
  // gives 250. NaN becomes 0, and values beyond the range of int end at its nearest limit, as 1e10
  // s does.
  struct Case {
    float hertz, seconds;
    MotorCall expected;
  } cases[] = {
      {440.9F, 0.2509F, {'b', 440, 250}},
      {-5.0F, NaN, {'b', -5, 0}},
      {INF, 1e10F, {'b', std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}},
      {-INF, NaN, {'b', std::numeric_limits<int>::min(), 0}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    reg_udral_physics_acoustics_Note_0_1 note{};
    note.frequency.hertz = c.hertz;
    note.duration.second = c.seconds;
    std::vector<uint8_t> buf(reg_udral_physics_acoustics_Note_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_);
    size_t size = buf.size();
    ASSERT_EQ(reg_udral_physics_acoustics_Note_0_1_serialize_(&note, buf.data(), &size), 0);
    deliver(reg_udral_physics_acoustics_Note_0_1_handler, buf);
    EXPECT_EQ(g_calls, std::vector<MotorCall>{c.expected}) << c.hertz << " Hz " << c.seconds << " s";
  }
}

// Follows a command all the way to its answer: the handler queues the response, transmit puts it
// on the simulated bus, and the peer there collects it.
class Commands : public Handlers {
 protected:
  static constexpr CanardNodeID NODE = 42;
  void SetUp() override {
    Handlers::SetUp();
    // A Cyphal node without an ID is anonymous and cannot send service responses, so no answer
    // would come without this.
    state.canard.node_id = NODE;
    peer_.listen(CanardTransferKindResponse, 435);
    g_motor_idle = true;
    std::memset(getAppSharedStructLocation(), 0, 272);  // no update record
  }
  // The status the node answers, or -1 without an answer.
  int command(uint16_t cmd, const std::string& parameter = "") {
    // The request as it is serialized: the command in two bytes, low byte first, then the
    // parameter's length in one byte and its characters. 65533 with "fw.bin" starts FD FF 06. The
    // parameter must stay below 256 characters for the length to fit.
    std::vector<uint8_t> req{static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(parameter.size())};
    req.insert(req.end(), parameter.begin(), parameter.end());
    CanardRxTransfer transfer{};
    // Each request takes a new transfer ID, which the response carries back; receivers use it to
    // tell a new transfer from a repeated one.
    transfer.metadata = {CanardPriorityNominal, CanardTransferKindRequest, 435, test::Peer::ID, tid_++};
    transfer.timestamp_usec = get_monotonic_microseconds();
    transfer.payload_size = req.size();
    transfer.payload = req.data();
    // The peer keeps the responses of earlier commands, so only a grown count proves that this one
    // was answered.
    const size_t before = peer_.on_port(435).size();
    uavcan_node_ExecuteCommand_Request_1_1_handler(state, &transfer);
    transmit(state);
    wait_ms(2);
    const auto responses = peer_.on_port(435);
    return responses.size() == before ? -1 : responses.back().payload.at(0);
  }
  static bool update_record_written() { return VolatileStorage<AppShared>(getAppSharedStructLocation()).take().has_value(); }

  test::Peer peer_{0};
  CanardTransferID tid_ = 0;
};

TEST_F(Commands, EachCommandAnswersWhatItDoesWithTheMotorIdleOrTurning) {
  constexpr uint8_t OK = uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
  constexpr uint8_t BAD_PARAMETER = uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_PARAMETER;
  constexpr uint8_t BAD_STATE = uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_STATE;
  constexpr uint8_t BAD_COMMAND = uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_COMMAND;
  struct Case {
    const char* what;
    uint16_t command;
    const char* parameter;
    bool idle;
    int status;
    // What must be set afterwards. An accepted update needs both the restart and the record, a
    // refused one leaves neither. Restart and emergency stop are accepted while the motor turns;
    // update, store and factory reset are not.
    bool restart, record, save, erase, stopped;
  } cases[] = {
      {"restart", 65535, "", true, OK, true, false, false, false, false},
      {"restart, turning", 65535, "", false, OK, true, false, false, false, false},
      {"update", 65533, "fw.bin", true, OK, true, true, false, false, false},
      {"update, turning", 65533, "fw.bin", false, BAD_STATE, false, false, false, false, false},
      {"update without a path", 65533, "", true, BAD_PARAMETER, false, false, false, false, false},
      {"store", 65530, "", true, OK, false, false, true, false, false},
      {"store, turning", 65530, "", false, BAD_STATE, false, false, false, false, false},
      {"factory reset", 65532, "", true, OK, false, false, false, true, false},
      {"factory reset, turning", 65532, "", false, BAD_STATE, false, false, false, false, false},
      {"emergency stop, turning", 65531, "", false, OK, false, false, false, false, true},
      {"power off", 65534, "", true, BAD_COMMAND, false, false, false, false, false},
      {"a command of no meaning here", 1234, "x", false, BAD_COMMAND, false, false, false, false, false},
      {"command 0", 0, "", true, BAD_COMMAND, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // These flags persist in the state, so one set by an earlier case would be taken for the
    // effect of the current command.
    state.is_restart_required = state.is_save_requested = state.is_erase_requested = state.is_emergency_stopped = false;
    // Starts engaged so that the drop to STANDBY, expected from the emergency stop alone, can be
    // seen.
    state.readiness = node::state::ENGAGED;
    std::memset(getAppSharedStructLocation(), 0, 272);
    g_calls.clear();
    g_motor_idle = c.idle;
    EXPECT_EQ(command(c.command, c.parameter), c.status);
    EXPECT_EQ(state.is_restart_required, c.restart);
    EXPECT_EQ(update_record_written(), c.record);
    EXPECT_EQ(state.is_save_requested, c.save);
    EXPECT_EQ(state.is_erase_requested, c.erase);
    EXPECT_EQ(state.is_emergency_stopped, c.stopped);
    const std::vector<MotorCall> stop{{'s', 0, 0}};
    EXPECT_EQ(g_calls, c.stopped ? stop : std::vector<MotorCall>{});
    EXPECT_EQ(state.readiness, c.stopped ? node::state::STANDBY : node::state::ENGAGED);
  }
}

TEST_F(Commands, AfterAnEmergencyStopSetpointsAndReadinessAreIgnoredUntilTheRestart) {
  state.id_in_esc_group = 0;
  state.readiness = node::state::ENGAGED;
  ASSERT_EQ(command(65531), 0);
  deliver(sub_readiness_handler, {node::state::ENGAGED});
  EXPECT_EQ(state.readiness, node::state::STANDBY);
  // Written straight into the state, past the handler that just ignored the message, so that
  // readiness can no longer be what holds the setpoint back.
  state.readiness = node::state::ENGAGED;  // even if it were engaged again
  // Removes the motor_stop recorded by the emergency stop itself.
  g_calls.clear();
  deliver(setpoint_handler, setpoint({300.0F}, 31));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Commands, SetpointsAreIgnoredOnceARestartIsOnItsWay) {
  state.id_in_esc_group = 0;
  state.readiness = node::state::ENGAGED;
  // An accepted update requests a restart but leaves the readiness at ENGAGED, so the setpoint
  // below has to be refused because of the pending restart.
  ASSERT_EQ(command(65533, "fw.bin"), 0);
  g_calls.clear();
  deliver(setpoint_handler, setpoint({300.0F}, 31));
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
