// uavcan.pnp.NodeIDAllocationData and the uavcan.si.unit scalars.
#include "array_fields.h"
#include "uavcan/pnp/NodeIDAllocationData_1_0.h"
#include "uavcan/si/unit/scalar.h"

// Codes the allocation message as a 48-bit hash followed by an optional node ID, and the unit
// scalars as one float32 apiece. The ID sits in an array with an 8-bit count, and a lambda hands
// its elements to the node ID codec, so a missing ID is simply count 0. Write and read must agree
// on fields, widths and order, because nothing in the bytes labels them.
void uavcan_pnp_NodeIDAllocationData_1_0_write_(const uavcan_pnp_NodeIDAllocationData_1_0& obj, dsdl::Writer& out) {
  out.put_unsigned(obj.unique_id_hash, 48U);
  // Without an ID the message is 7 bytes, six of hash and a zero count; one 16-bit ID makes it 9.
  dsdl::put_array(out, obj.allocated_node_id, 8U,
                  [&](const uavcan_node_ID_1_0& id) { dsdl::put_composite(out, id, &uavcan_node_ID_1_0_write_); });
}
void uavcan_pnp_NodeIDAllocationData_1_0_read_(uavcan_pnp_NodeIDAllocationData_1_0& obj, dsdl::Reader& in) {
  obj.unique_id_hash = in.get_unsigned(48U);
  dsdl::get_array(in, obj.allocated_node_id, 8U, [&](uavcan_node_ID_1_0& id) { dsdl::get_composite(in, id, &uavcan_node_ID_1_0_read_); });
}
DSDL_DEFINE_TOP_LEVEL(uavcan_pnp_NodeIDAllocationData_1_0)

#define DSDL_SI_SCALAR_CODEC(T, field)                                             \
  void T##_write_(const T& obj, dsdl::Writer& out) { out.put_float32(obj.field); } \
  void T##_read_(T& obj, dsdl::Reader& in) { obj.field = in.get_float32(); }       \
  DSDL_DEFINE_TOP_LEVEL(T)

DSDL_SI_SCALAR_CODEC(uavcan_si_unit_frequency_Scalar_1_0, hertz)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_duration_Scalar_1_0, second)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_power_Scalar_1_0, watt)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_temperature_Scalar_1_0, kelvin)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_electric_current_Scalar_1_0, ampere)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_voltage_Scalar_1_0, volt)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_angle_Scalar_1_0, radian)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_angular_velocity_Scalar_1_0, radian_per_second)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_angular_acceleration_Scalar_1_0, radian_per_second_per_second)
DSDL_SI_SCALAR_CODEC(uavcan_si_unit_torque_Scalar_1_0, newton_meter)
