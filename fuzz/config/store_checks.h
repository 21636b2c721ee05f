// What the parameter store promises about its values, for its fuzz targets. The store must be
// initialised (frozen).
#pragma once

#include <vector>

#include "vexlo_chibios/config/config.h"

namespace fuzz {

// A value the parameter may hold: finite; within [min, max] and, for an integer, a whole number;
// for a boolean 0 or 1, whatever its range says. Whole, 0 and 1 within the store's float tolerance.
bool valid_for(const ConfigParam& param, float value);

// Descriptors in store order (the set is frozen: take them once).
std::vector<ConfigParam> parameters();
std::vector<float> default_values(const std::vector<ConfigParam>& params);
std::vector<float> current_values();
// Bit for bit (tells -0 from 0 and compares NaN).
bool same_values(const std::vector<float>& a, const std::vector<float>& b);
// Aborts unless every value is valid for its parameter.
void check_valid(const std::vector<ConfigParam>& params, const std::vector<float>& values);

}  // namespace fuzz
