// What the host side of the simulated board keeps over a processor reset, which executes the
// program again: open descriptors (the CAN endpoints with their connected clients) and the state
// that goes with them. Modules save theirs in a reset hook, just before the new start, and read it
// back in their start hook.
#pragma once

#include <cstddef>

#include "board_sim.h"

namespace sim::carry {

// In a reset hook: keeps the record under the key for the next start of the program.
void put(const char* key, const void* data, size_t size);
// In a reset hook: the descriptor stays open across the restart (it is close-on-exec again once
// the next start has taken it back with get_fd).
void keep_fd(int fd);

// At start, after a processor reset: copies the record kept under the key; false when there is
// none or its size differs.
bool get(const char* key, void* data, size_t size);
// A kept descriptor, close-on-exec again.
int take_fd(int fd);

}  // namespace sim::carry

namespace sim {
// Functions run at a processor reset, before the program starts again, in registration order.
struct ResetHook {
  void (*fn)();
  ResetHook* next;
};
void add_reset_hook(ResetHook& hook);
void run_reset_hooks();
}  // namespace sim

#define SIM_RESET_HOOK(fn)                                                      \
  static sim::ResetHook SIM_OPTION_CAT(sim_reset_hook_, __LINE__){fn, nullptr}; \
  static const bool SIM_OPTION_CAT(sim_reset_hook_reg_, __LINE__) = (sim::add_reset_hook(SIM_OPTION_CAT(sim_reset_hook_, __LINE__)), true)
