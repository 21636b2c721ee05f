/*
 * Turns received transfers into motor commands, beeps and changes of the shared node state.
 * Readiness and setpoints meet only in that state: one handler stores the readiness, and the
 * setpoint handler checks it before touching the motor. When the expiry handler runs, it drops the
 * readiness to STANDBY, so setpoints have no effect until a readiness message says ENGAGED again.
 * Commands check the motor where needed, set request flags or stop the bridge, and their status
 * goes back in a response. A payload that fails to deserialize causes no motor action and no
 * response.
 */
#include "node/handlers/handlers.h"

#include <cstring>

#include "bootloader_interface.h"
#include "node/esc/esc.h"
#include "node/transmit.h"
#include "reg/udral/physics/acoustics/Note_0_1.h"
#include "reg/udral/service/actuator/common/sp/Vector31_0_1.h"
#include "uavcan/node/ExecuteCommand_1_1.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/util/float_int.h"

SubReadinessHandler sub_readiness_handler;
SetpointHandler setpoint_handler;
NoteHandler reg_udral_physics_acoustics_Note_0_1_handler;
ExecuteCommandHandler uavcan_node_ExecuteCommand_Request_1_1_handler;
TtlExpiryHandler ttl_expiry_handler;

namespace {

using node::state::State;

const uint8_t* bytes(const CanardRxTransfer* t) { return static_cast<const uint8_t*>(t->payload); }

// One turn is 2 pi radians: 100 rad/s * 0.5 / pi * 60 is 954.9, truncated to 954 rpm. The
// saturating conversion keeps a huge float within range, where a plain cast would be undefined.
unsigned rad_per_s_to_rpm(float rad_per_s) {
  // Negative speeds give 0: the sign does not reverse the motor.
  return os::truncateSaturating<unsigned>(rad_per_s * 0.5F / 3.1415927F * 60.0F);
}

void apply_setpoint(State& state, float element) {
  if (state.control_mode == node::state::RPM) {
    motor_set_rpm(rad_per_s_to_rpm(element), state.ttl_milliseconds);
  } else {
    motor_set_duty_cycle(element, state.ttl_milliseconds);
  }
}

// Leaves the request in the memory shared with the bootloader, so it has to be stored before the
// restart is flagged.
void hand_over_update_request(const State& state, const CanardRxTransfer& request, const uavcan_node_ExecuteCommand_Request_1_1& command) {
  const AppShared shared =
      makeUpdateRequest(state.canard.node_id, request.metadata.remote_node_id, command.parameter.elements, command.parameter.count);
  VolatileStorage<AppShared>(getAppSharedStructLocation()).store(shared);
}

// Freewheels the bridge now; the node then refuses setpoints until it restarts.
void emergency_stop(State& state) {
  printf("Emergency stop\n");
  // While this flag is set, SubReadinessHandler returns early, so no readiness message can undo
  // the STANDBY written below.
  state.is_emergency_stopped = true;
  motor_stop();
  state.readiness = node::state::STANDBY;
}

// Carries out the command and returns the status for the response. Restart, save and erase are
// only flagged here, which lets ExecuteCommandHandler go on to queue its response.
uint8_t execute(State& state, const CanardRxTransfer& request, const uavcan_node_ExecuteCommand_Request_1_1& command) {
  switch (command.command) {
    case uavcan_node_ExecuteCommand_Request_1_1_COMMAND_RESTART:
      state.is_restart_required = true;
      printf("Restart is requested.\n");
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
    case uavcan_node_ExecuteCommand_Request_1_1_COMMAND_BEGIN_SOFTWARE_UPDATE:
      if (command.parameter.count == 0) {
        printf("Bad parameter\n");
        return uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_PARAMETER;
      }
      // A restart would cut the power of a turning motor: a file server on the bus must not do that.
      if (!motor_is_idle()) {
        printf("Software update refused: the motor is not idle\n");
        return uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_STATE;
      }
      hand_over_update_request(state, request, command);
      state.is_restart_required = true;
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
    case uavcan_node_ExecuteCommand_Request_1_1_COMMAND_STORE_PERSISTENT_STATES:
      if (!motor_is_idle()) return uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_STATE;
      state.is_save_requested = true;
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
    case uavcan_node_ExecuteCommand_Request_1_1_COMMAND_FACTORY_RESET:
      if (!motor_is_idle()) return uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_STATE;
      state.is_erase_requested = true;
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
    case uavcan_node_ExecuteCommand_Request_1_1_COMMAND_EMERGENCY_STOP:
      emergency_stop(state);
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_SUCCESS;
    default:
      return uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_COMMAND;
  }
}

// Setpoints act only while ENGAGED, and never after an emergency stop or once a restart is on its
// way (the motor would be reset while it turns).
bool accepts_setpoints(const State& state) {
  return state.readiness == node::state::ENGAGED && !state.is_emergency_stopped && !state.is_restart_required;
}

}  // namespace

void SubReadinessHandler::operator()(State& state, CanardRxTransfer* transfer) {
  if (state.is_emergency_stopped) return;  // STANDBY until the restart
  // Only the low two bits count: a first byte of 0x07 gives 3.
  const uint8_t value = transfer->payload_size >= 1 ? static_cast<uint8_t>(bytes(transfer)[0] & 3U) : 0U;
  state.readiness = static_cast<node::state::Readiness>(value);
}

void SetpointHandler::operator()(State& state, CanardRxTransfer* transfer) {
  constexpr size_t VECTOR_SIZE = reg_udral_service_actuator_common_sp_Vector31_0_1_value_ARRAY_CAPACITY_;
  if (!accepts_setpoints(state) || state.id_in_esc_group == node::state::NO_ID_IN_ESC_GROUP) return;
  // An index beyond the vector selects no element: the message is not for this controller.
  if (state.id_in_esc_group >= VECTOR_SIZE) return;
  // Data missing from a short payload deserializes as zero, so a vector that ends before this
  // controller's element gives a setpoint of 0 instead of being rejected.
  reg_udral_service_actuator_common_sp_Vector31_0_1 setpoint{};
  size_t size = transfer->payload_size;
  if (reg_udral_service_actuator_common_sp_Vector31_0_1_deserialize_(&setpoint, bytes(transfer), &size) < 0) return;
  apply_setpoint(state, setpoint.value[state.id_in_esc_group]);
  // The pointer is filled in before the handler is handed over, since a stop in another thread may
  // use it and the expiry handler asserts that its state is not null.
  ttl_expiry_handler.state = &state;
  motor_set_current_ttl_expiry_handler(&ttl_expiry_handler);
  // Queued and sent at once, so the feedback does not wait for the next pass of the loops.
  publish_esc_feedback(state);
  transmit(state);
}

void NoteHandler::operator()(State&, CanardRxTransfer* transfer) {
  printf("Received a request to play an acoustic note\n");
  reg_udral_physics_acoustics_Note_0_1 note{};
  size_t size = transfer->payload_size;
  if (reg_udral_physics_acoustics_Note_0_1_deserialize_(&note, bytes(transfer), &size) < 0) return;
  // Seconds become whole milliseconds: 0.25 s gives 250.
  motor_beep(os::truncateSaturating<int>(note.frequency.hertz), os::truncateSaturating<int>(note.duration.second * 1000.0F));
}

void ExecuteCommandHandler::operator()(State& state, CanardRxTransfer* transfer) {
  uavcan_node_ExecuteCommand_Request_1_1 command{};
  size_t size = transfer->payload_size;
  if (uavcan_node_ExecuteCommand_Request_1_1_deserialize_(&command, bytes(transfer), &size) < 0) return;
  const uavcan_node_ExecuteCommand_Response_1_1 response{execute(state, *transfer, command)};
  uint8_t buffer[uavcan_node_ExecuteCommand_Response_1_1_SERIALIZATION_BUFFER_SIZE_BYTES_];
  const auto serialized = serialize_message(uavcan_node_ExecuteCommand_Response_1_1_serialize_, response, buffer, sizeof buffer);
  if (!serialized.has_value()) return;
  push_response(state, *transfer, *serialized, buffer);
}

void TtlExpiryHandler::operator()(State* node_state) {
  OS_ASSERT(node_state != nullptr);
  printf("Readiness expired!!!\n");
  node_state->readiness = node::state::STANDBY;
}
