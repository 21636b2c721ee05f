// torvin-sim options of the motor plant.
#include <cmath>
#include <cstdlib>

#include "board_sim.h"
#include "plant/plant.h"

namespace {

// Succeeds only if the whole text is one finite number: "16" passes, "16V" leaves end at the V,
// and empty text leaves end at its start. out is written even on failure.
bool parse_number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

// The reason text lives in static storage that the next select_motor() call may overwrite, so it
// is handed on at once.
void opt_motor(const char* v) {
  if (const char* why = plant::select_motor(v)) sim::option_error("--motor", v, why);
}

void opt_vbus(const char* v) {
  double volts = 0;
  // NaN would pass both range comparisons; parse_number() has to reject it first.
  if (!parse_number(v, volts) || volts < 1 || volts > 100) sim::option_error("--vbus", v, "expected volts from 1 to 100");
  plant::set_supply_v(volts);
}

void opt_fault(const char* v) {
  // Faults accumulate over calls, and "none" clears those added before it.
  if (const char* why = plant::add_fault(v)) sim::option_error("--fault", v, why);
}

void opt_spin(const char* v) {
  double rpm = 0;
  if (!parse_number(v, rpm) || std::fabs(rpm) > 100000) sim::option_error("--spin", v, "expected RPM from -100000 to 100000");
  plant::set_spin_rpm(rpm);
}

// Options only configure; the rotor and the bus start from the final configuration.
void start_plant() { plant::reset(); }

}  // namespace

SIM_OPTION("--motor", "PRESET|FILE",
           "motor preset a|racing-2306, b|propulsion-2814 (default), c|large-5008, or a motor file (docs/plant.md)", opt_motor);
SIM_OPTION("--vbus", "VOLTS", "open-circuit supply voltage (default 16)", opt_vbus);
SIM_OPTION("--fault", "NAME",
           "inject a fault (repeatable): open-phase-N, shorted-low-N, shorted-high-N, shorted-half-bridge, "
           "disconnected, locked-rotor",
           opt_fault);
SIM_OPTION("--spin", "RPM", "an outside drive holds the rotor at about this speed (negative: reverse)", opt_spin);
// With --vbus 24, a reset before the options would leave the capacitor charged to the default 16
// V.
SIM_START_HOOK(start_plant);
