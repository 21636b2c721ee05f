// Closeness of single-precision values: NaN is close to nothing; finite values are close within
// one epsilon absolute or DefaultEpsilonMult epsilons relative to the larger magnitude; an infinity
// is close only to itself. Pure functions, callable from any context.
#pragma once

#include <cmath>
#include <limits>

namespace os::float_eq {

constexpr float DefaultEpsilonMult = 10.0F;

inline bool close(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (std::isfinite(a) && std::isfinite(b)) {
    constexpr float eps = std::numeric_limits<float>::epsilon();
    const float diff = std::fabs(a - b);
    const float larger = std::fmax(std::fabs(a), std::fabs(b));
    return diff <= eps || diff <= larger * eps * DefaultEpsilonMult;
  }
  return a == b;
}

}  // namespace os::float_eq
