// Float to integer as the board's run-time library converts: toward zero, saturated at the ends of
// the integer's range, NaN giving 0. Defined for every input (a value off the bus may be an
// infinity), so the host build behaves as the board does. Pure function, callable from any context.
#pragma once

#include <cmath>
#include <limits>

namespace os {

template <typename T>
T truncateSaturating(float v) {
  constexpr float lowest = static_cast<float>(std::numeric_limits<T>::min());  // 0 or -2^31, exact
  constexpr float beyond = static_cast<float>(std::numeric_limits<T>::max());  // rounds up to 2^32 or 2^31
  if (std::isnan(v)) return 0;
  if (v <= lowest) return std::numeric_limits<T>::min();
  if (v >= beyond) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace os
