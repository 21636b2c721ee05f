// Warns once per run, on standard error, when the simulated motor's magnet poles differ from the
// firmware's mot_num_poles: every speed the firmware reports (stat, the bus) is then off by their
// ratio. Checked when the motor first runs, from the firmware's own RPM conversion (no lock).
#include <cstdio>
#include <cstdlib>

#include "board_sim.h"
#include "plant/plant.h"
#include "platform/observer.h"
#include "sim.h"

namespace {

constexpr const char* WARNED_ENV = "TORVIN_SIM_POLES_WARNED";  // kept across a processor reset
constexpr sim::ticks_t CHECK_PERIOD = sim::ticks_from_ms(20);
sim::Event g_check;

// The RPM at 1 hnsec is the firmware's RPM for a commutation period of 1 hnsec:
// 6 commutations per electrical turn, poles / 2 electrical turns per mechanical one.
unsigned firmware_poles() {
  const double rpm_at_one = observed_rpm(1);
  return static_cast<unsigned>(1200000000.0 / (6.0 * rpm_at_one) + 0.5);
}

void check(void*) {
  if (observed_comm_period_hnsec() == 0) {  // before the first start the parameter may not be read yet
    sim::event_arm(g_check, sim::now() + CHECK_PERIOD);
    return;
  }
  const unsigned plant_poles = plant::motor().magnet_poles;
  const unsigned poles = firmware_poles();
  if (poles == plant_poles) return;
  fprintf(stderr,
          "torvin-sim: warning: the motor has %u magnet poles but mot_num_poles is %u, so every speed the firmware "
          "reports is %.2f times the real one; set it: cfg set mot_num_poles %u, cfg save, reboot\n",
          plant_poles, poles, static_cast<double>(plant_poles) / poles, plant_poles);
  setenv(WARNED_ENV, "1", 1);
}

void start_check() {
  if (getenv(WARNED_ENV) != nullptr) return;
  g_check.fn = check;
  sim::event_arm(g_check, sim::now() + CHECK_PERIOD);
}
SIM_START_HOOK(start_check);

}  // namespace
