// The board's status input in the simulator: low unless --status-input high.
#include <cstring>

#include "board_sim.h"
#include "platform/status_input.h"

namespace {
bool g_high = false;
void apply(const char* v) {
  if (std::strcmp(v, "high") == 0)
    g_high = true;
  else if (std::strcmp(v, "low") == 0)
    g_high = false;
  else
    sim::option_error("--status-input", v, "expected low or high");
}
SIM_OPTION("--status-input", "low|high", "level of the board's status input, port A pin 6 (default low; read on revision 3)", apply);
}  // namespace

bool status_input_is_high() { return g_high; }
