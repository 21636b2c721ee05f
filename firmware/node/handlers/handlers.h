// Handlers of the received messages and of ExecuteCommand, and the expiry handler the motor control
// calls on every expected stop. Node thread only, except ttl_expiry_handler (see below).
#pragma once

#include "motor/motor.h"
#include "node/state/state.h"

// Readiness: stores the 2-bit value (an empty payload is SLEEP); never commands the motor. After an
// emergency stop the readiness stays STANDBY.
class SubReadinessHandler final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern SubReadinessHandler sub_readiness_handler;

// Setpoint vector: while ENGAGED, this controller's element becomes an RPM or duty-cycle setpoint
// with the configured time to live, answered by a feedback message. Ignored after an emergency
// stop and while a restart is pending.
class SetpointHandler final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern SetpointHandler setpoint_handler;

// Acoustic note: a beep (the motor ignores it unless idle).
class NoteHandler final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern NoteHandler reg_udral_physics_acoustics_Note_0_1_handler;

// ExecuteCommand: restart; begin software update, store persistent states and factory reset (the
// stored configuration erased) while the motor is idle, else STATUS_BAD_STATE; emergency stop (the
// bridge freewheels, setpoints refused until the restart). Any other command: STATUS_BAD_COMMAND.
// The update request records the requester as the file server.
class ExecuteCommandHandler final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern ExecuteCommandHandler uavcan_node_ExecuteCommand_Request_1_1_handler;

// Runs in whichever thread stops the motor; writes only the readiness (STANDBY), one word.
class TtlExpiryHandler final : public IStateAwareHandler {
 public:
  void operator()(node::state::State* node_state) override;
};
extern TtlExpiryHandler ttl_expiry_handler;
