#include "vexlo_chibios/util/decimal.h"

#include <cstdint>
#include <limits>

#include "vexlo_chibios/sys/sys.h"

namespace os::decimal {

namespace {

// Significant digits kept: every 19-digit number fits in 64 bits; the digits after them change the
// value by less than 10^-18 of it, far below a float's resolution.
constexpr int MAX_DIGITS = 19;
// Decimal magnitudes beyond which a float is infinite or zero (FLT_MAX is 3.4e38, the smallest
// subnormal 1.4e-45), with room to spare.
constexpr int MAX_MAGNITUDE = 40;
constexpr int MIN_MAGNITUDE = -47;
constexpr int EXPONENT_LIMIT = 100000;  // an exponent text saturates here
// Powers of ten that are exact in double precision.
constexpr int MAX_EXACT_POWER = 22;
constexpr double POW10[MAX_EXACT_POWER + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits of a number as mantissa x 10^exponent, with at most MAX_DIGITS significant digits.
struct Digits {
  uint64_t mantissa = 0;
  int count = 0;  // significant digits in the mantissa
  int exponent = 0;
  bool any = false;  // at least one digit was read

  void add(char c, bool fraction) {
    any = true;
    if (count == MAX_DIGITS) {
      if (!fraction) exponent++;  // an integer digit beyond the kept ones still counts
      return;
    }
    if (fraction) exponent--;
    if (mantissa == 0 && c == '0') return;  // a leading zero is not significant
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    count++;
  }
};

// An exponent text after "e" or "E", if one follows; the exponent reads 0 otherwise.
int read_exponent(const char* p) {
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  int value = 0;
  for (; is_digit(*p); p++) {
    if (value < EXPONENT_LIMIT) value = value * 10 + (*p - '0');
  }
  return negative ? -value : value;
}

double scaled(double value, int exponent) {
  while (exponent != 0) {
    const int step = exponent > MAX_EXACT_POWER ? MAX_EXACT_POWER : exponent < -MAX_EXACT_POWER ? -MAX_EXACT_POWER : exponent;
    value = step > 0 ? value * POW10[step] : value / POW10[-step];
    exponent -= step;
  }
  return value;
}

}  // namespace

float parseFloat(const char* text) {
  OS_ASSERT(text != nullptr);
  const char* p = text;
  while (is_space(*p)) p++;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  Digits d;
  for (; is_digit(*p); p++) d.add(*p, false);
  if (*p == '.') {
    for (p++; is_digit(*p); p++) d.add(*p, true);
  }
  if (!d.any) return 0.0F;
  if ((*p == 'e' || *p == 'E') && (is_digit(p[1]) || ((p[1] == '+' || p[1] == '-') && is_digit(p[2])))) {
    d.exponent += read_exponent(p + 1);
  }
  float magnitude;
  if (d.mantissa == 0 || d.exponent + d.count < MIN_MAGNITUDE)
    magnitude = 0.0F;
  else if (d.exponent + d.count > MAX_MAGNITUDE)
    magnitude = std::numeric_limits<float>::infinity();
  else
    magnitude = static_cast<float>(scaled(static_cast<double>(d.mantissa), d.exponent));
  return negative ? -magnitude : magnitude;
}

}  // namespace os::decimal
