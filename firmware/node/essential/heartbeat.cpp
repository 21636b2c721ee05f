/*
 * Reports the node as alive, with an uptime counted from the moment init_canard stored.
 */
#include "node/essential/essential.h"
#include "node/time.h"
#include "node/transmit.h"
#include "uavcan/node/Heartbeat_1_0.h"
#include "vexlo_chibios/sys/sys.h"

namespace node::essential {

void publish_heartbeat(CanardInstance&, node::state::State& state) {
  uavcan_node_Heartbeat_1_0 heartbeat{};
  // The division comes before the narrowing to 32 bits: microseconds alone would wrap after about
  // 71 minutes. Part seconds are dropped, so 2500000 us gives 2.
  heartbeat.uptime = static_cast<uint32_t>((get_monotonic_microseconds() - state.timing.started_at) / 1000000U);
  heartbeat.health.value = uavcan_node_Health_1_0_NOMINAL;
  heartbeat.mode.value = uavcan_node_Mode_1_0_OPERATIONAL;
  uint8_t buffer[uavcan_node_Heartbeat_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  const auto serialized_size = serialize_message(uavcan_node_Heartbeat_1_0_serialize_, heartbeat, buffer, sizeof buffer);
  OS_ASSERT(serialized_size.has_value());
  publish_message(state, uavcan_node_Heartbeat_1_0_FIXED_PORT_ID_, state.transfer_ids.uavcan_node_heartbeat, *serialized_size, buffer);
}

}  // namespace node::essential

void publish_port_list(CanardInstance&, node::state::State&) {}
