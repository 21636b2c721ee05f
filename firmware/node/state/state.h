// The node's one shared record: transport instance, transmit queues, transfer-ID counters,
// plug-and-play progress, the readiness commanded by the bus, the configured ports and the
// publishers' bookkeeping. Used only by the node thread, except the single-word readiness store of
// the time-to-live expiry handler (node/handlers/handlers.h).
#pragma once

#include <cstdint>

#include "canard.h"
#include "reg/udral/service/actuator/common/FaultFlags_0_1.h"

namespace node::state {

constexpr unsigned NUM_CAN_INTERFACES = 2;
constexpr uint16_t PORT_NOT_CONFIGURED = 65535;
constexpr uint16_t NO_ID_IN_ESC_GROUP = 255;

enum Readiness : int32_t {
  SLEEP = 0,
  STANDBY = 2,
  ENGAGED = 3
};
enum Health : int32_t {
  NOMINAL = 0,
  ADVISORY = 1,
  CAUTION = 2,
  WARNING = 3
};
enum ControlMode : int32_t {
  RPM = 0,
  DUTYCYCLE = 1
};
enum PNPStatus : int32_t {
  Subscribing = 0,
  TryingToSend = 1,
  SentRequest = 2,
  ReceivedResponse = 3,
  Done = 4
};

struct Timing {
  CanardMicrosecond next_pnp_request = 0;
  CanardMicrosecond started_at = 0;
  CanardMicrosecond current_time = 0;
};

// Next transfer ID of each publication; the transport keeps the low 5 bits. Never reset.
struct TransferIds {
  uint64_t uavcan_node_heartbeat = 0;
  uint64_t uavcan_node_port_list = 0;
  uint64_t uavcan_pnp_allocation = 0;
  uint64_t reg_udral_physics_electricity_PowerTs_0_1 = 0;
  uint64_t reg_udral_physics_dynamics_rotation_PlanarTs_0_1 = 0;
  uint64_t reg_udral_service_actuator_common_Status_0_1 = 0;
  uint64_t reg_udral_service_actuator_common_Feedback_0_1 = 0;
};

struct PlugAndPlay {
  int request_count = 0;
  uint64_t unique_id_hash = 0;
  PNPStatus status = Subscribing;
  bool anonymous = true;
};

// Subject IDs of the publications; PORT_NOT_CONFIGURED = not published.
struct PublishPorts {
  uint16_t esc_status = 0;
  uint16_t esc_power = 0;
  uint16_t esc_feedback = 0;
  uint16_t esc_dynamics = 0;
};

struct State {
  bool is_restart_required = false;
  Timing timing;
  TransferIds transfer_ids;
  PlugAndPlay plug_and_play;
  CanardInstance canard{};
  bool is_save_requested = false;
  CanardTxQueue queues[NUM_CAN_INTERFACES]{};
  // Stored and loaded whole (one word): the expiry handler writes it from another thread.
  volatile Readiness readiness = SLEEP;
  Health health = NOMINAL;
  uint16_t id_in_esc_group = NO_ID_IN_ESC_GROUP;
  PublishPorts publish_ports;
  ControlMode control_mode = RPM;
  uint16_t ttl_milliseconds = 100;
  uint32_t error_count = 0;
  reg_udral_service_actuator_common_FaultFlags_0_1 fault_flags{};
  CanardMicrosecond next_send_power_dynamics_time = 0;
  CanardMicrosecond previous_esc_dynamics_message_timestamp = 0;
  double previous_esc_dynamics_angular_velocity = 0;
  bool overheating = false;
  // A handler asked for the stored configuration to be erased (factory reset); served by the node
  // thread like the save request.
  bool is_erase_requested = false;
  // An emergency stop was commanded: setpoints are refused and the readiness stays STANDBY until
  // the node restarts.
  bool is_emergency_stopped = false;
};

extern State state;

}  // namespace node::state

// Handler of received transfers, stored as the user_reference of a subscription. It reads the
// payload; the caller releases it afterwards.
class IHandler {
 public:
  virtual ~IHandler() = default;
  virtual void operator()(node::state::State& state, CanardRxTransfer* transfer) = 0;
};
