// Inside the plant: the preset table and the check of a motor description, shared by the model
// and the motor file reader.
#pragma once

#include "plant.h"

namespace plant {

// Makers' figures; the inductances are fitted to the full-throttle test rows, the saliency and the
// split of the no-load losses are assumed (docs/plant.md).
constexpr Motor preset_a() { return Motor{"racing-2306", 1950, 14, 0.032, 5e-6, 0.04, 0.1, 8.6e-6, 1.9e-8, 1.35, 10.0, 0.0488, 1000e-6}; }
constexpr Motor preset_b() { return Motor{"propulsion-2814", 775, 14, 0.0345, 4e-6, 0.04, 0.1, 2.2e-4, 3.4e-7, 0.5, 10.0, 0.069, 1000e-6}; }
constexpr Motor preset_c() { return Motor{"large-5008", 340, 28, 0.0275, 9e-6, 0.04, 0.1, 5.7e-4, 2.2e-6, 0.9, 22.0, 0.0313, 1000e-6}; }

// nullptr if the description can be simulated, else what is wrong with it.
const char* motor_problem(const Motor& motor);

}  // namespace plant
