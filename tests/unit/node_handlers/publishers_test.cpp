// The ESC publishers against a peer on the bus, with the motor's speed and duty cycle chosen by the
// test (unit.cmake wraps the two readings).
#include <cmath>
#include <vector>

#include "node_fixture.h"
#include "node/esc/esc.h"
#include "node/init_can.h"
#include "node/time.h"
#include "node/state/state.h"
#include "node/transmit.h"
#include "reg/udral/physics/dynamics/rotation/PlanarTs_0_1.h"
#include "reg/udral/service/actuator/common/Feedback_0_1.h"

namespace {
unsigned g_rpm = 0;
float g_duty_cycle = 0;
}  // namespace

namespace stand_in {
unsigned motor_get_rpm() { return g_rpm; }
float motor_get_duty_cycle() { return g_duty_cycle; }
}  // namespace stand_in

namespace {

using node::state::state;
using test::Peer;

constexpr CanardPortID FEEDBACK = 110, STATUS = 111, POWER = 112, DYNAMICS = 113;

class Publishers : public test::NodeTest {
 protected:
  // The base fixture comes up first, then the CAN side. The tests set their publish ports only
  // after this, so each starts with just the ports it names.
  void SetUp() override {
    test::NodeTest::SetUp();
    init_canard();
    state.canard.node_id = 42;  // an anonymous node sends single frames only
    g_rpm = 0;
    g_duty_cycle = 0;
  }

  // Sends everything queued, as the node thread's passes would: the controller takes the frames of
  // one transfer one at a time.
  static void send_queued() {
    // Both queues must run empty, because a transfer of several frames is complete at the peer
    // only once its last frame is out. The loop has no timeout: a frame that never leaves the
    // queues hangs the test here.
    while (state.queues[0].size + state.queues[1].size > 0) {
      transmit(state);
      chThdSleep(1);
    }
  }

  static reg_udral_physics_dynamics_rotation_PlanarTs_0_1 decode_dynamics(const test::Received& r) {
    reg_udral_physics_dynamics_rotation_PlanarTs_0_1 msg{};
    // The size goes in as the number of bytes available and comes back as the number consumed, so
    // it has to be a variable of its own.
    size_t size = r.payload.size();
    EXPECT_EQ(reg_udral_physics_dynamics_rotation_PlanarTs_0_1_deserialize_(&msg, r.payload.data(), &size), 0);
    return msg;
  }
};

// The expected speed is the whole revolutions per second times two pi: 119 rpm is 1.98 rev/s,
// counts as 1 and gives 6.28 rad/s, while 120 rpm gives 12.57. The pairs 59/60 and 119/120 sit on
// either side of a step.
TEST_F(Publishers, AngularVelocityCountsWholeRevolutionsAndTheFirstAccelerationIsNaN) {
  Peer peer(0);
  peer.listen(CanardTransferKindMessage, DYNAMICS);
  state.publish_ports.esc_dynamics = DYNAMICS;
  constexpr double TWO_PI = 2.0 * 3.14159265359;
  const struct {
    unsigned rpm;
    double omega;
  } cases[] = {{0, 0.0}, {59, 0.0}, {60, TWO_PI}, {119, TWO_PI}, {120, 2 * TWO_PI}, {6059, 100 * TWO_PI}};
  for (const auto& c : cases) {
    g_rpm = c.rpm;
    publish_esc_dynamics(state);
    send_queued();
    // This spacing becomes the time base of the next message's acceleration, and it also lets the
    // peer receive the transfer.
    wait_ms(20);
  }
  const auto got = peer.on_port(DYNAMICS);
  // Messages are matched to cases by index below, so a lost or extra one has to stop the test
  // here.
  ASSERT_EQ(got.size(), std::size(cases));
  double previous_omega = 0;
  uint64_t previous_time = 0;
  for (size_t i = 0; i < got.size(); i++) {
    const auto msg = decode_dynamics(got[i]);
    const auto& k = msg.value.kinematics;
    EXPECT_FLOAT_EQ(k.angular_velocity.radian_per_second, static_cast<float>(cases[i].omega)) << cases[i].rpm;
    EXPECT_TRUE(std::isnan(k.angular_position.radian));
    EXPECT_TRUE(std::isnan(msg.value._torque.newton_meter));
    if (i == 0) {
      EXPECT_TRUE(std::isnan(k.angular_acceleration.radian_per_second_per_second));
    } else {
      // Over the time between the two messages, which their timestamps carry.
      const double seconds = static_cast<double>(msg.timestamp.microsecond - previous_time) / 1e6;
      EXPECT_GT(seconds, 0.019);
      const double alpha = (cases[i].omega - previous_omega) / seconds;
      // From 59 to 60 rpm over about 20 ms the acceleration is near 6.28 / 0.02 = 314 rad/s²,
      // which allows an error of about 0.32. The absolute term keeps a tolerance where the speed
      // does not change and alpha is 0, as from 0 to 59 rpm.
      EXPECT_NEAR(k.angular_acceleration.radian_per_second_per_second, alpha, std::fabs(alpha) * 1e-3 + 1e-3) << cases[i].rpm;
    }
    previous_omega = cases[i].omega;
    previous_time = msg.timestamp.microsecond;
  }
}

TEST_F(Publishers, FeedbackGatesPowerAndDynamicsTo20MsAndReportsTheDemandFactor) {
  Peer peer(0);
  for (CanardPortID p : {FEEDBACK, POWER, DYNAMICS}) peer.listen(CanardTransferKindMessage, p);
  state.publish_ports.esc_feedback = FEEDBACK;
  state.publish_ports.esc_power = POWER;
  state.publish_ports.esc_dynamics = DYNAMICS;
  publish_esc_feedback(state);  // SLEEP: nothing at all
  wait_ms(5);
  EXPECT_TRUE(peer.received().empty());
  state.readiness = node::state::ENGAGED;
  // The values straddle the rounding point between 99 and 100 percent, and a negative duty cycle
  // has to be reported as 0.
  const struct {
    float duty_cycle;
    int pct;
  } cases[] = {{0.994F, 99}, {0.995F, 100}, {1.0F, 100}, {0.004F, 0}, {-0.5F, 0}};
  // Deadlines count from this one start, so a slow pass does not shift the later ones: the calls
  // fall at about 0, 6, 12, 18 and 24 ms. The fourth is still inside the 20 ms gate, the fifth is
  // past it.
  const CanardMicrosecond start = get_monotonic_microseconds();
  for (size_t i = 0; i < std::size(cases); i++) {  // every 6 ms: power and dynamics only every 20 ms
    while (get_monotonic_microseconds() < start + i * 6000U) chThdSleep(1);
    g_duty_cycle = cases[i].duty_cycle;
    publish_esc_feedback(state);
    send_queued();
  }
  const auto feedback = peer.on_port(FEEDBACK);
  ASSERT_EQ(feedback.size(), std::size(cases));
  for (size_t i = 0; i < feedback.size(); i++) {
    reg_udral_service_actuator_common_Feedback_0_1 msg{};
    size_t size = feedback[i].payload.size();
    ASSERT_EQ(reg_udral_service_actuator_common_Feedback_0_1_deserialize_(&msg, feedback[i].payload.data(), &size), 0);
    EXPECT_EQ(msg.heartbeat.readiness.value, node::state::ENGAGED);
    EXPECT_EQ(static_cast<uint8_t>(msg.demand_factor_pct), cases[i].pct) << cases[i].duty_cycle;
  }
  EXPECT_EQ(peer.on_port(POWER).size(), 2U);  // with the first (0 ms) and the fifth feedback (24 ms)
  EXPECT_EQ(peer.on_port(DYNAMICS).size(), 2U);
}

TEST_F(Publishers, StatusWithoutAPortSendsNothingButItsCounterAdvances) {
  Peer peer(0);
  peer.listen(CanardTransferKindMessage, STATUS);
  ASSERT_EQ(state.publish_ports.esc_status, node::state::PORT_NOT_CONFIGURED);
  // Each call uses up a transfer ID although nothing is queued: 0, 1 and 2 are spent here, so the
  // first status that reaches the peer carries 3.
  for (int i = 0; i < 3; i++) publish_esc_status(state);
  EXPECT_EQ(state.queues[0].size, 0U);
  EXPECT_EQ(state.transfer_ids.reg_udral_service_actuator_common_Status_0_1, 3U);
  state.publish_ports.esc_status = STATUS;
  publish_esc_status(state);
  send_queued();
  wait_ms(1);
  const auto status = peer.on_port(STATUS);
  ASSERT_EQ(status.size(), 1U);
  EXPECT_EQ(status[0].metadata.transfer_id, 3);
  EXPECT_EQ(status[0].payload.size(), 14U);
}

}  // namespace
