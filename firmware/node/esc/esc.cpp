/*
 * Builds the motor's actuator messages, from feedback to rotation dynamics, and queues them for
 * publication. Outside SLEEP, publish_esc_feedback handles feedback on each call, puts power and
 * dynamics behind a time gate kept in the state, and ends with transmit(). Each publisher fills a
 * zeroed message and hands it to serialize_and_publish with its subject and transfer counter from
 * the state. The status, power and dynamics publishers do not test their port themselves and leave
 * transmit() to the caller.
 */
#include "node/esc/esc.h"

#include <cmath>

#include "board/board.h"
#include "motor/motor.h"
#include "node/time.h"
#include "node/transmit.h"
#include "platform/status_input.h"
#include "reg/udral/physics/dynamics/rotation/PlanarTs_0_1.h"
#include "reg/udral/physics/electricity/PowerTs_0_1.h"
#include "reg/udral/service/actuator/common/Feedback_0_1.h"
#include "reg/udral/service/actuator/common/Status_0_1.h"
#include "temperature_sensor.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

using node::state::PORT_NOT_CONFIGURED;

constexpr CanardMicrosecond POWER_DYNAMICS_PERIOD_USEC = 20000;
constexpr uint8_t REVISION_WITH_STATUS_INPUT = 3;

// The status input counts only on hardware of minor revision 3; on others it is not even read and
// the health stays nominal.
uint8_t feedback_health() {
  const bool fault = board::detect_hardware_version().minor == REVISION_WITH_STATUS_INPUT && status_input_is_high();
  return fault ? uavcan_node_Health_1_0_CAUTION : uavcan_node_Health_1_0_NOMINAL;
}

// Rounded percent of the duty cycle; braking (a negative duty cycle) demands nothing.
uint8_t demand_factor_pct(float duty_cycle) {
  // Adding 0.5 before the truncating cast rounds to nearest: 0.376 gives 38.1 and so 38. A duty
  // cycle of 1 gives 100, which still fits the int8_t of the message.
  const float pct = duty_cycle * 100.0F + 0.5F;
  return pct > 0.0F ? static_cast<uint8_t>(static_cast<unsigned>(pct)) : 0U;
}

template <typename T>
void serialize_and_publish(node::state::State& state, int8_t (*codec)(const T*, uint8_t*, size_t*), const T& message,
                           CanardPortID subject_id, uint64_t& counter) {
  // A message type added here must serialize into 64 bytes, otherwise the assertion below halts.
  uint8_t buffer[64];
  const auto serialized_size = serialize_message(codec, message, buffer, sizeof buffer);
  OS_ASSERT(serialized_size.has_value());
  publish_message(state, subject_id, counter, *serialized_size, buffer);
}

void publish_feedback_message(node::state::State& state) {
  reg_udral_service_actuator_common_Feedback_0_1 msg{};
  msg.heartbeat.readiness.value = static_cast<uint8_t>(state.readiness);
  msg.heartbeat.health.value = feedback_health();
  msg.demand_factor_pct = static_cast<int8_t>(demand_factor_pct(motor_get_duty_cycle()));
  serialize_and_publish(state, reg_udral_service_actuator_common_Feedback_0_1_serialize_, msg, state.publish_ports.esc_feedback,
                        state.transfer_ids.reg_udral_service_actuator_common_Feedback_0_1);
}

}  // namespace

void publish_esc_feedback(node::state::State& state) {
  if (state.readiness == node::state::SLEEP) return;
  if (state.publish_ports.esc_feedback != PORT_NOT_CONFIGURED) publish_feedback_message(state);
  if (get_monotonic_microseconds() > state.next_send_power_dynamics_time) {
    // Counted from now rather than from the missed deadline, so a late call causes no burst to
    // catch up: a pass at 1000000 us opens the gate again after 1020000 us.
    state.next_send_power_dynamics_time = get_monotonic_microseconds() + POWER_DYNAMICS_PERIOD_USEC;
    if (state.publish_ports.esc_dynamics != PORT_NOT_CONFIGURED) publish_esc_dynamics(state);
    if (state.publish_ports.esc_power != PORT_NOT_CONFIGURED) publish_esc_power(state);
  }
  transmit(state);
}

void publish_esc_status(node::state::State& state) {
  reg_udral_service_actuator_common_Status_0_1 msg{};
  msg.motor_temperature.kelvin = NAN;
  msg.controller_temperature.kelvin = static_cast<float>(temperature_sensor::get_temperature_K());
  msg.error_count = static_cast<uint32_t>(motor_get_zc_failures_since_start());
  msg.fault_flags = state.fault_flags;
  serialize_and_publish(state, reg_udral_service_actuator_common_Status_0_1_serialize_, msg, state.publish_ports.esc_status,
                        state.transfer_ids.reg_udral_service_actuator_common_Status_0_1);
}

void publish_esc_power(node::state::State& state) {
  reg_udral_physics_electricity_PowerTs_0_1 msg{};
  msg.timestamp.microsecond = 0;  // unknown
  float voltage = 0;
  float current = 0;
  motor_get_input_voltage_current(&voltage, &current);
  msg.value.current.ampere = current;
  msg.value.voltage.volt = voltage;
  serialize_and_publish(state, reg_udral_physics_electricity_PowerTs_0_1_serialize_, msg, state.publish_ports.esc_power,
                        state.transfer_ids.reg_udral_physics_electricity_PowerTs_0_1);
}

void publish_esc_dynamics(node::state::State& state) {
  // The whole-number division below makes the speed move in steps of 60 RPM: 1000 RPM becomes 16
  // rev/s or 100.53 rad/s, and anything under 60 RPM becomes 0.
  const unsigned rpm = motor_get_rpm();
  // NOLINTNEXTLINE(bugprone-integer-division): whole revolutions per second, as published so far
  const double omega_d = 2.0 * static_cast<double>(rpm / 60U) * 3.14159265359;
  const auto omega = static_cast<float>(omega_d);
  const CanardMicrosecond now = get_monotonic_microseconds();
  float alpha = NAN;
  // A zero timestamp means no sample yet, so the first message carries NaN as acceleration. Later,
  // a step from 16 to 17 rev/s over 20 ms gives 6.283 / 0.02 = 314 rad/s^2.
  if (state.previous_esc_dynamics_message_timestamp != 0) {
    const double dt_s = static_cast<double>(now - state.previous_esc_dynamics_message_timestamp) / 1000000.0;
    alpha = static_cast<float>((static_cast<double>(omega) - state.previous_esc_dynamics_angular_velocity) / dt_s);
  }
  // Stored only after alpha has used the old pair. Both must change together, or dt_s and the
  // speed difference would cover different intervals.
  state.previous_esc_dynamics_message_timestamp = now;
  state.previous_esc_dynamics_angular_velocity = static_cast<double>(omega);
  reg_udral_physics_dynamics_rotation_PlanarTs_0_1 msg{};
  msg.value.kinematics.angular_position.radian = NAN;
  msg.value.kinematics.angular_velocity.radian_per_second = omega;
  msg.value.kinematics.angular_acceleration.radian_per_second_per_second = alpha;
  msg.value._torque.newton_meter = NAN;
  msg.timestamp.microsecond = get_monotonic_microseconds();
  serialize_and_publish(state, reg_udral_physics_dynamics_rotation_PlanarTs_0_1_serialize_, msg, state.publish_ports.esc_dynamics,
                        state.transfer_ids.reg_udral_physics_dynamics_rotation_PlanarTs_0_1);
}
