// The message handlers against recorded motor commands: which setpoints reach the motor and as
// what, and the beeps of acoustic notes. The motor's setpoint and beep entries are wrapped
// (unit.cmake), so the motor itself never runs here.
#include <cmath>
#include <limits>
#include <vector>

#include "../node/node_fixture.h"
#include "node/handlers/handlers.h"
#include "node/init_can.h"
#include "node/state/state.h"
#include "reg/udral/physics/acoustics/Note_0_1.h"
#include "reg/udral/service/actuator/common/sp/Vector31_0_1.h"

namespace {

struct MotorCall {
  char kind;  // 'r' motor_set_rpm, 'd' motor_set_duty_cycle, 'b' motor_beep
  double value;
  int argument;  // time to live, or the beep's duration
  bool operator==(const MotorCall&) const = default;
};

std::vector<MotorCall> g_calls;

}  // namespace

extern "C" void __wrap__Z13motor_set_rpmji(unsigned rpm, int ttl_ms) { g_calls.push_back({'r', double(rpm), ttl_ms}); }
extern "C" void __wrap__Z20motor_set_duty_cyclefi(float dc, int ttl_ms) { g_calls.push_back({'d', dc, ttl_ms}); }
extern "C" void __wrap__Z10motor_beepii(int frequency, int duration_msec) {
  g_calls.push_back({'b', double(frequency), duration_msec});
}

namespace {

using node::state::state;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint16_t TTL_MS = 321;

class Handlers : public test::NodeTest {
 protected:
  void SetUp() override {
    test::NodeTest::SetUp();
    init_canard();
    state.ttl_milliseconds = TTL_MS;
    g_calls.clear();
  }

  // Runs a handler on a payload as the reception would hand it over.
  static void deliver(IHandler& handler, std::vector<uint8_t> payload) {
    CanardRxTransfer transfer{};
    transfer.payload_size = payload.size();
    transfer.payload = payload.data();
    handler(state, &transfer);
  }

  // The first `elements` float16 values of a setpoint vector.
  static std::vector<uint8_t> setpoint(std::vector<float> values, size_t elements) {
    reg_udral_service_actuator_common_sp_Vector31_0_1 msg{};
    for (size_t i = 0; i < values.size(); i++) msg.value[i] = values[i];
    std::vector<uint8_t> buf(reg_udral_service_actuator_common_sp_Vector31_0_1_SERIALIZATION_BUFFER_SIZE_BYTES_);
    size_t size = buf.size();
    EXPECT_EQ(reg_udral_service_actuator_common_sp_Vector31_0_1_serialize_(&msg, buf.data(), &size), 0);
    buf.resize(2 * elements);
    return buf;
  }
};

TEST_F(Handlers, SetpointsReachTheMotorOnlyWhileEngagedAndForAnElementOfTheVector) {
  using node::state::DUTYCYCLE;
  using node::state::ENGAGED;
  using node::state::RPM;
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
    ttl_expiry_handler.state = nullptr;
    state.control_mode = c.mode;
    state.readiness = static_cast<node::state::Readiness>(c.readiness);
    state.id_in_esc_group = c.index;
    deliver(setpoint_handler, setpoint(c.values, c.elements));
    EXPECT_EQ(g_calls, c.expected) << c.what;
    EXPECT_EQ(ttl_expiry_handler.state, c.expected.empty() ? nullptr : &state) << c.what;
  }
}

TEST_F(Handlers, ReadinessChangesNeverCommandTheMotor) {
  state.readiness = node::state::ENGAGED;
  deliver(sub_readiness_handler, {node::state::STANDBY});
  EXPECT_EQ(state.readiness, node::state::STANDBY);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Handlers, NotesBeepWithTruncatedFrequencyAndMilliseconds) {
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

}  // namespace
