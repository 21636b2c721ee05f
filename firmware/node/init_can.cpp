#include "node/init_can.h"

#include "board/board.h"
#include "node/register_values/register_values.h"
#include "node/state/state.h"
#include "node/time.h"
#include "node/transport_memory.h"
#include "platform/can_hal.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr uint32_t CAN_CLOCK_HZ = 36000000;
constexpr uint32_t CAN_BIT_RATE = 1000000;
constexpr size_t TX_QUEUE_CAPACITY = 100;
// What one port's incoming traffic may hold in the arena, so that the transmit queues (full: 200
// frames of 64 bytes each on the board) and the responses always find memory however many peers
// talk to the node. With every port at both limits, reception holds 8 KiB on the board (sessions
// of 64 bytes, buffers of up to 1 KiB for the 515- and 512-byte extents) and 10 KiB on the host,
// where pointers and heap fragments are twice as large. Four sessions are plenty: the node takes
// the frames every 200 us, so a duplicate from the other interface finds its session.
constexpr size_t RX_SESSIONS_PER_PORT = 4;
constexpr size_t RX_UNFINISHED_PER_PORT = 2;

using node::state::state;

bool parameter_exists(const char* name) {
  ConfigParam descriptor{};
  return configGetDescr(name, &descriptor) == 0;
}

uint16_t parameter_u16(const char* name) { return static_cast<uint16_t>(static_cast<unsigned>(configGet(name))); }

// Values above the largest node ID (the register allows up to 255) mean "not set": the node then
// obtains one by plug-and-play.
void load_node_id() {
  const unsigned stored = parameter_exists("uavcan.node.id") ? static_cast<unsigned>(configGet("uavcan.node.id")) : CANARD_NODE_ID_UNSET;
  state.canard.node_id = stored <= CANARD_NODE_ID_MAX ? static_cast<CanardNodeID>(stored) : static_cast<CanardNodeID>(CANARD_NODE_ID_UNSET);
}

void load_control_mode() {
  if (!parameter_exists("control_mode_rpm")) return;
  state.control_mode = configGet("control_mode_rpm") == 1.0F ? node::state::RPM : node::state::DUTYCYCLE;
}

void load_publish_ports() {
  for (auto [it, end] = get_publish_port_iterators(); it != end; ++it) {
    const char* name = it->name.data();
    if (!parameter_exists(name)) continue;
    *it->state_variable = parameter_u16(name);
    printf(*it->state_variable == node::state::PORT_NOT_CONFIGURED ? "no %s\n" : "has %s\n", name);
  }
}

void load_state_variables() {
  for (auto [it, end] = get_state_variables_in_registers(); it != end; ++it) {
    const char* name = it->name.data();
    if (!parameter_exists(name)) {
      printf("no %s\n", name);
      continue;
    }
    *it->state_variable = parameter_u16(name);
    printf("has %s\n", name);
  }
}

// False when the port is configurable and not configured.
bool resolve_port_id(AnySubscription& port) {
  if (port.subscription.port_id != 65535) return true;
  if (!parameter_exists(port.name)) {
    printf("no %s\n", port.type);
    return false;
  }
  const auto value = static_cast<int>(configGet(port.name));
  if (value == 65535) {
    printf("no %s\n", port.name);
    return false;
  }
  port.subscription.port_id = static_cast<CanardPortID>(static_cast<unsigned>(value));
  return true;
}

void subscribe_all() {
  for (auto [port, end] = get_subscription_iterators(); port != end; ++port) {
    if (!resolve_port_id(*port)) continue;
    CanardRxSubscription& sub = port->subscription;
    const int8_t res = canardRxSubscribe(&state.canard, port->transfer_kind, sub.port_id, sub.extent, sub.transfer_id_timeout_usec, &sub);
    if (sub.user_reference == nullptr) {
      printf("no handler %s\n", port->name);
      continue;
    }
    if (res < 0) {
      printf("canardRxSubscribe error: %d\n", res);
      chThdSleep(2);
    }
    OS_ASSERT(res >= 0);
    printf("New sub %s: %d, res=%d\n", port->name, sub.port_id, res);
  }
}

}  // namespace

void init_can_controllers() {
  can_hal_enable_and_reset(0);
  printf("Current minor version is %d\n", board::detect_hardware_version().minor);
  const int last = board::get_max_can_interface_index();
  if (last > 0) can_hal_enable_and_reset(1);
  BxCANTimings timings{};
  bxCANComputeTimings(CAN_CLOCK_HZ, CAN_BIT_RATE, &timings);
  for (int i = 0; i <= last; i++) printf("%d\n", bxCANConfigure(static_cast<uint8_t>(i), timings, false) ? 1 : 0);
}

void init_canard() {
  init_can_controllers();
  state.canard = canardInit(canardAllocate, canardFree);
  state.canard.rx_sessions_per_port_max = RX_SESSIONS_PER_PORT;
  state.canard.rx_unfinished_per_port_max = RX_UNFINISHED_PER_PORT;
  for (int i = 0; i <= board::get_max_can_interface_index(); i++) {
    state.queues[i] = canardTxInit(TX_QUEUE_CAPACITY, CANARD_MTU_CAN_CLASSIC);
  }
  load_node_id();
  load_control_mode();
  load_publish_ports();
  load_state_variables();
  if (state.id_in_esc_group != node::state::NO_ID_IN_ESC_GROUP) printf("id_in_esc_group=%d\n", state.id_in_esc_group);
  state.timing.started_at = get_monotonic_microseconds();
  subscribe_all();
}
