// reg.udral types used by the node: readiness, heartbeat, setpoint, feedback, status, note,
// power and dynamics.
#include "reg/udral/physics/acoustics/Note_0_1.h"
#include "reg/udral/physics/dynamics/rotation/PlanarTs_0_1.h"
#include "reg/udral/physics/electricity/PowerTs_0_1.h"
#include "reg/udral/service/actuator/common/Feedback_0_1.h"
#include "reg/udral/service/actuator/common/Status_0_1.h"
#include "reg/udral/service/actuator/common/sp/Vector31_0_1.h"
#include "reg/udral/service/common/Heartbeat_0_1.h"

// A truncated field: the low two bits go on the wire.
DSDL_DEFINE_UNSIGNED_FIELD(reg_udral_service_common_Readiness_0_1, value, 2U)

void reg_udral_service_common_Heartbeat_0_1_write_(const reg_udral_service_common_Heartbeat_0_1& obj, dsdl::Writer& out) {
  // The order of these calls is the wire layout. No field names or tags are sent, so the read
  // function must take the fields in the same order or it will decode wrong values without an
  // error.
  dsdl::put_composite(out, obj.readiness, &reg_udral_service_common_Readiness_0_1_write_);
  // Health is clamped by its own write function while readiness is truncated: a value of 5 goes
  // out as 3 for health but as 1 for readiness.
  dsdl::put_composite(out, obj.health, &uavcan_node_Health_1_0_write_);
}
void reg_udral_service_common_Heartbeat_0_1_read_(reg_udral_service_common_Heartbeat_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.readiness, &reg_udral_service_common_Readiness_0_1_read_);
  dsdl::get_composite(in, obj.health, &uavcan_node_Health_1_0_read_);
}
// Adds the other two of the type's four codec functions to the write_ and read_ pair above, which
// is why the macro follows each handwritten pair here.
DSDL_DEFINE_TOP_LEVEL(reg_udral_service_common_Heartbeat_0_1)

void reg_udral_service_actuator_common_sp_Vector31_0_1_write_(const reg_udral_service_actuator_common_sp_Vector31_0_1& obj,
                                                              dsdl::Writer& out) {
  // The array has a fixed size, so no count is sent and the loop covers the whole of it. Each
  // element takes 2 bytes, and a finite value beyond 65504 in either direction is saturated by the
  // half-float conversion.
  for (const float element : obj.value) {
    out.put_float16(element);
  }
}
void reg_udral_service_actuator_common_sp_Vector31_0_1_read_(reg_udral_service_actuator_common_sp_Vector31_0_1& obj, dsdl::Reader& in) {
  for (float& element : obj.value) {
    // If the message ends early, the remaining elements become 0.0, because missing bits read as
    // zero and an all-zero half is zero.
    element = in.get_float16();
  }
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_service_actuator_common_sp_Vector31_0_1)

namespace {

// FaultFlags in wire order, `other` after six reserved bits.
using FaultFlags = reg_udral_service_actuator_common_FaultFlags_0_1;
// Writing and reading both walk this one table, so they cannot disagree on the order. The position
// in the table is the bit number: overload is bit 0 and control_mode is bit 8. Moving an entry
// changes the wire format.
constexpr bool FaultFlags::*kLeadingFlags[] = {
    &FaultFlags::overload,     &FaultFlags::voltage,    &FaultFlags::motor_temperature, &FaultFlags::controller_temperature,
    &FaultFlags::velocity,     &FaultFlags::mechanical, &FaultFlags::vibration,         &FaultFlags::configuration,
    &FaultFlags::control_mode,
};
// Nine leading flags, six reserved bits and `other` make 16 bits, which puts `other` at bit 15.
constexpr unsigned kReservedFaultBits = 6U;

}  // namespace

void reg_udral_service_actuator_common_FaultFlags_0_1_write_(const FaultFlags& obj, dsdl::Writer& out) {
  for (const auto flag : kLeadingFlags) {
    out.put_bool(obj.*flag);
  }
  // The gap has to be written, not just assumed, or `other` would land on bit 9.
  out.put_zeros(kReservedFaultBits);
  out.put_bool(obj.other);
}
void reg_udral_service_actuator_common_FaultFlags_0_1_read_(FaultFlags& obj, dsdl::Reader& in) {
  for (const auto flag : kLeadingFlags) {
    obj.*flag = in.get_bool();
  }
  // The reserved bits are passed over unchecked, so a sender that sets them does not cause an
  // error here.
  in.skip(kReservedFaultBits);
  obj.other = in.get_bool();
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_service_actuator_common_FaultFlags_0_1)

void reg_udral_service_actuator_common_Feedback_0_1_write_(const reg_udral_service_actuator_common_Feedback_0_1& obj, dsdl::Writer& out) {
  dsdl::put_composite(out, obj.heartbeat, &reg_udral_service_common_Heartbeat_0_1_write_);
  // Follows the nested heartbeat as one two's complement byte. No clamping is done here, so the
  // whole range from -128 to 127 can be sent.
  out.put_signed(obj.demand_factor_pct, 8U);
}
void reg_udral_service_actuator_common_Feedback_0_1_read_(reg_udral_service_actuator_common_Feedback_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.heartbeat, &reg_udral_service_common_Heartbeat_0_1_read_);
  // get_signed extends the sign, so the result already lies between -128 and 127 and the cast
  // loses nothing.
  obj.demand_factor_pct = static_cast<int8_t>(in.get_signed(8U));
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_service_actuator_common_Feedback_0_1)

void reg_udral_service_actuator_common_Status_0_1_write_(const reg_udral_service_actuator_common_Status_0_1& obj, dsdl::Writer& out) {
  // Both temperatures have the same struct type, so swapping these two lines would still compile
  // and would exchange motor and controller readings. Values are float32 kelvin.
  dsdl::put_composite(out, obj.motor_temperature, &uavcan_si_unit_temperature_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.controller_temperature, &uavcan_si_unit_temperature_Scalar_1_0_write_);
  // Two 4-byte scalars come first, so the count occupies bytes 8 to 11 and the fault flags follow
  // in bytes 12 and 13.
  out.put_unsigned(obj.error_count, 32U);
  dsdl::put_composite(out, obj.fault_flags, &reg_udral_service_actuator_common_FaultFlags_0_1_write_);
}
void reg_udral_service_actuator_common_Status_0_1_read_(reg_udral_service_actuator_common_Status_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.motor_temperature, &uavcan_si_unit_temperature_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.controller_temperature, &uavcan_si_unit_temperature_Scalar_1_0_read_);
  // Only the low 32 bits of the 64-bit result can be set, so the cast drops nothing.
  obj.error_count = static_cast<uint32_t>(in.get_unsigned(32U));
  dsdl::get_composite(in, obj.fault_flags, &reg_udral_service_actuator_common_FaultFlags_0_1_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_service_actuator_common_Status_0_1)

void reg_udral_physics_acoustics_Note_0_1_write_(const reg_udral_physics_acoustics_Note_0_1& obj, dsdl::Writer& out) {
  // Three float32 values, 12 bytes in all. Each quantity has its own struct type, so pairing a
  // field with another quantity's function does not compile, but calling them in the wrong order
  // does.
  dsdl::put_composite(out, obj.frequency, &uavcan_si_unit_frequency_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.duration, &uavcan_si_unit_duration_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.acoustic_power, &uavcan_si_unit_power_Scalar_1_0_write_);
}
void reg_udral_physics_acoustics_Note_0_1_read_(reg_udral_physics_acoustics_Note_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.frequency, &uavcan_si_unit_frequency_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.duration, &uavcan_si_unit_duration_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.acoustic_power, &uavcan_si_unit_power_Scalar_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_acoustics_Note_0_1)

void reg_udral_physics_electricity_Power_0_1_write_(const reg_udral_physics_electricity_Power_0_1& obj, dsdl::Writer& out) {
  // Current takes bytes 0 to 3 and voltage bytes 4 to 7.
  dsdl::put_composite(out, obj.current, &uavcan_si_unit_electric_current_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.voltage, &uavcan_si_unit_voltage_Scalar_1_0_write_);
}
void reg_udral_physics_electricity_Power_0_1_read_(reg_udral_physics_electricity_Power_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.current, &uavcan_si_unit_electric_current_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.voltage, &uavcan_si_unit_voltage_Scalar_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_electricity_Power_0_1)

void reg_udral_physics_electricity_PowerTs_0_1_write_(const reg_udral_physics_electricity_PowerTs_0_1& obj, dsdl::Writer& out) {
  // The timestamp is 7 bytes long, so the floats after it start at byte 7 and are not aligned to
  // 4. That is fine for the Writer, which stores one byte or part of a byte at a time; do not
  // overlay a struct on the buffer instead.
  dsdl::put_composite(out, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_write_);
  dsdl::put_composite(out, obj.value, &reg_udral_physics_electricity_Power_0_1_write_);
}
void reg_udral_physics_electricity_PowerTs_0_1_read_(reg_udral_physics_electricity_PowerTs_0_1& obj, dsdl::Reader& in) {
  // With an empty message the time becomes 0, which stands for unknown, and current and voltage
  // become 0.0.
  dsdl::get_composite(in, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_read_);
  dsdl::get_composite(in, obj.value, &reg_udral_physics_electricity_Power_0_1_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_electricity_PowerTs_0_1)

void reg_udral_physics_kinematics_rotation_Planar_0_1_write_(const reg_udral_physics_kinematics_rotation_Planar_0_1& obj,
                                                             dsdl::Writer& out) {
  // Position, velocity and acceleration in radian-based units, 4 bytes each, 12 in all.
  dsdl::put_composite(out, obj.angular_position, &uavcan_si_unit_angle_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.angular_velocity, &uavcan_si_unit_angular_velocity_Scalar_1_0_write_);
  dsdl::put_composite(out, obj.angular_acceleration, &uavcan_si_unit_angular_acceleration_Scalar_1_0_write_);
}
void reg_udral_physics_kinematics_rotation_Planar_0_1_read_(reg_udral_physics_kinematics_rotation_Planar_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.angular_position, &uavcan_si_unit_angle_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.angular_velocity, &uavcan_si_unit_angular_velocity_Scalar_1_0_read_);
  dsdl::get_composite(in, obj.angular_acceleration, &uavcan_si_unit_angular_acceleration_Scalar_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_kinematics_rotation_Planar_0_1)

void reg_udral_physics_dynamics_rotation_Planar_0_1_write_(const reg_udral_physics_dynamics_rotation_Planar_0_1& obj, dsdl::Writer& out) {
  dsdl::put_composite(out, obj.kinematics, &reg_udral_physics_kinematics_rotation_Planar_0_1_write_);
  // Torque comes after the 12 bytes of kinematics, at bytes 12 to 15.
  dsdl::put_composite(out, obj._torque, &uavcan_si_unit_torque_Scalar_1_0_write_);
}
void reg_udral_physics_dynamics_rotation_Planar_0_1_read_(reg_udral_physics_dynamics_rotation_Planar_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.kinematics, &reg_udral_physics_kinematics_rotation_Planar_0_1_read_);
  dsdl::get_composite(in, obj._torque, &uavcan_si_unit_torque_Scalar_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_dynamics_rotation_Planar_0_1)

void reg_udral_physics_dynamics_rotation_PlanarTs_0_1_write_(const reg_udral_physics_dynamics_rotation_PlanarTs_0_1& obj,
                                                             dsdl::Writer& out) {
  // Nested types write through the same Writer, so each continues at the offset where the last one
  // stopped: 7 bytes of time, 12 of kinematics and 4 of torque, 23 in all.
  dsdl::put_composite(out, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_write_);
  dsdl::put_composite(out, obj.value, &reg_udral_physics_dynamics_rotation_Planar_0_1_write_);
}
void reg_udral_physics_dynamics_rotation_PlanarTs_0_1_read_(reg_udral_physics_dynamics_rotation_PlanarTs_0_1& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_read_);
  // Hands the same Reader down through two more levels until the scalars are read, so a change of
  // layout in any nested type shifts what follows it.
  dsdl::get_composite(in, obj.value, &reg_udral_physics_dynamics_rotation_Planar_0_1_read_);
}
DSDL_DEFINE_TOP_LEVEL(reg_udral_physics_dynamics_rotation_PlanarTs_0_1)
