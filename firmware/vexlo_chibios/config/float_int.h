// Float to integer as the board's run-time library converts: toward zero, saturated at the ends of
// the 32-bit range, NaN giving 0. Defined for every input, so the host build prints what the board
// prints. Pure function, callable from any context.
#pragma once

#include <cmath>
#include <cstdint>

namespace os::config {

inline int32_t truncateToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0F) return INT32_MAX;
  if (v < -2147483648.0F) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace os::config
