/*
 * Runs the node in one thread that owns the shared state. After set-up and any ID allocation, each
 * pass serves the requests flagged by handlers, then runs the loops that are due.
 */
#include "node/uavcan_thread.h"

#include "node/can_interrupt/can_interrupt.h"
#include "node/init_can.h"
#include "node/loops/loop.h"
#include "node/pnp.h"
#include "node/state/state.h"
#include "node/time.h"
#include "node/transmit.h"
#include "platform/kernel.h"
#include "print_can_error.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

using node::state::state;

constexpr size_t STACK_SIZE = 4096;
THD_WORKING_AREA(_wa_uavcan_thread, STACK_SIZE);

// The order matters: a pending save or erase finishes before the reboot is requested, and an erase
// asked for together with a save comes last.
void serve_requests() {
  if (state.is_save_requested) {
    (void)configSave();
    state.is_save_requested = false;
  }
  if (state.is_erase_requested) {
    printf("Factory reset: %d\n", configErase());
    state.is_erase_requested = false;
  }
  // The isRebootRequested check keeps later passes from flushing and requesting again.
  if (state.is_restart_required && !os::isRebootRequested()) {
    const int sent = transmit(state);
    printf("Sent %d remaining frames before restarting\n", sent);
    os::requestReboot();
  }
}

void run_due_loops() {
  // One time reading serves the whole pass, so a slow handler does not make later loops due within
  // it.
  const CanardMicrosecond now = get_monotonic_microseconds();
  for (Loop& loop : node::loops::loops) {
    if (!loop.is_time_to_execute(now)) continue;
    loop.handler(state);
    loop.increment_next_execution();
  }
}

void uavcan_thread(void*) {
  init_canard();
  chRegSetThreadName("uavcan_thread");
  state.plug_and_play.anonymous = state.canard.node_id > CANARD_NODE_ID_MAX;
  node::pnp::plug_and_play_loop(state);
  // Comes after the allocation, which polls the controllers for frames itself.
  enable_interrupt_handlers();
  printf("Has this node_id after pnp: %d\n", state.canard.node_id);
  for (;;) {
    print_can_error_if_exists();
    serve_requests();
    run_due_loops();
    chThdSleep(1);
  }
}

}  // namespace

namespace uavcan_node_1_0 {
int init() {
  return chThdCreateStatic(_wa_uavcan_thread, sizeof(_wa_uavcan_thread), NORMALPRIO, uavcan_thread, nullptr) != nullptr ? 0 : -1;
}
}  // namespace uavcan_node_1_0
