// The node's settings in the parameter store and the tables of its ports.
#include "node/register_values/register_values.h"

#include "node/essential/essential.h"
#include "node/handlers/handlers.h"
#include "node/state/state.h"
#include "vexlo_chibios/config/config.h"

// The arguments are name, default, minimum and maximum. The default 255 is the unset node ID, with
// which the plug-and-play allocation runs.
CONFIG_PARAM_INT("uavcan.node.id", 255, 0, 255);
// The default 65535 equals PORT_NOT_CONFIGURED, so a publication stays off until an ID is written.
CONFIG_PARAM_INT("uavcan.pub.feedback.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.power.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.dynamics.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.pub.status.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.readiness.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.note_response.id", 65535, 0, 65535);
CONFIG_PARAM_INT("uavcan.sub.setpoint.id", 65535, 0, 65535);
CONFIG_PARAM_BOOL("control_mode_rpm", 1);
// The default 255 equals NO_ID_IN_ESC_GROUP.
CONFIG_PARAM_INT("id_in_esc_group", 255, 0, 255);
// The default differs from the 100 that the state starts with; the parameter's value counts once
// it is copied through state_variables_in_register.
CONFIG_PARAM_INT("ttl_milliseconds", 500, 0, 1000);

namespace {

constexpr CanardMicrosecond DEFAULT_TIMEOUT_USEC = CANARD_DEFAULT_TRANSFER_ID_TIMEOUT_USEC;
// With 90 ms instead of the transport's default, a setpoint that repeats the last transfer ID is
// taken as new after a shorter gap, so a restarted sender is heard sooner.
constexpr CanardMicrosecond SETPOINT_TIMEOUT_USEC = 90000;
constexpr CanardPortID FROM_PARAMETER = 65535;

// Converts to IHandler* first because dispatch casts the void* back to that type. The kind written
// here is Message even for services; the table row's transfer_kind tells requests apart.
constexpr CanardRxSubscription subscription(IHandler& handler, CanardPortID port_id, size_t extent,
                                            CanardMicrosecond timeout_usec = DEFAULT_TIMEOUT_USEC) {
  return CanardRxSubscription{
      static_cast<IHandler*>(&handler), timeout_usec, extent, port_id, CanardTransferKindMessage, nullptr, {}, 0, 0};
}

// Service rows have fixed IDs such as 430. FROM_PARAMETER rows name their parameter in the second
// column, which must be spelled as in its definition above. The number after the ID is the extent
// in bytes, beyond which the transport cuts a payload.
AnySubscription registered_ports[] = {
    {"uavcan_node_GetInfo_Request_1_0", "uavcan.node.GetInfo", CanardTransferKindRequest,
     subscription(node::essential::uavcan_node_GetInfo_1_0_handler, 430, 0)},
    {"uavcan_node_ExecuteCommand_Request_1_1", "uavcan.node.ExecuteCommand", CanardTransferKindRequest,
     subscription(uavcan_node_ExecuteCommand_Request_1_1_handler, 435, 300)},
    {"uavcan_register_Access_Request_1_0", "uavcan.register.Access", CanardTransferKindRequest,
     subscription(node::essential::uavcan_register_Access_1_0_handler, 384, 515)},
    {"uavcan_register_List_Request_1_0", "uavcan.register.List", CanardTransferKindRequest,
     subscription(node::essential::uavcan_register_List_1_0_handler, 385, 2)},
    {"reg_udral_physics_acoustics_Note", "uavcan.sub.note_response.id", CanardTransferKindMessage,
     subscription(reg_udral_physics_acoustics_Note_0_1_handler, FROM_PARAMETER, 12)},
    {"reg_udral_service_actuator_common_sp_Vector31", "uavcan.sub.setpoint.id", CanardTransferKindMessage,
     subscription(setpoint_handler, FROM_PARAMETER, 512, SETPOINT_TIMEOUT_USEC)},
    {"reg_udral_service_common_Readiness", "uavcan.sub.readiness.id", CanardTransferKindMessage,
     subscription(sub_readiness_handler, FROM_PARAMETER, 1)},
};

// The targets are uint16_t, so a parameter listed here may not have a maximum above 65535.
IntStateVariableInRegister publish_ports[] = {
    {"uavcan.pub.feedback.id", &node::state::state.publish_ports.esc_feedback},
    {"uavcan.pub.status.id", &node::state::state.publish_ports.esc_status},
    {"uavcan.pub.power.id", &node::state::state.publish_ports.esc_power},
    {"uavcan.pub.dynamics.id", &node::state::state.publish_ports.esc_dynamics},
};

IntStateVariableInRegister state_variables_in_register[] = {
    {"id_in_esc_group", &node::state::state.id_in_esc_group},
    {"ttl_milliseconds", &node::state::state.ttl_milliseconds},
};

// Takes N from the array type, so a new row needs no count to be updated; the second pointer is
// one past the end.
template <typename T, size_t N>
std::pair<T*, T*> range(T (&table)[N]) {
  return {table, table + N};
}

}  // namespace

// The pointers lead into the table itself, so a write through them is seen by later callers.
std::pair<AnySubscription*, AnySubscription*> get_subscription_iterators() { return range(registered_ports); }
std::pair<IntStateVariableInRegister*, IntStateVariableInRegister*> get_publish_port_iterators() { return range(publish_ports); }
std::pair<IntStateVariableInRegister*, IntStateVariableInRegister*> get_state_variables_in_registers() {
  return range(state_variables_in_register);
}
