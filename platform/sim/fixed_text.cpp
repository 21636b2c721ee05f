// Number text (see fixed_text.h).
#include "fixed_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Turns numbers into decimal text with integer arithmetic. The main path of fixed_text scales the
// exact binary value to whole units of the last decimal, rounds once, then splits the units into
// integer and decimal digits. It shares unsigned_text with int_text; the digit loops write no
// terminator, so the returned length delimits the text.
constexpr uint64_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

size_t unsigned_text(char* out, unsigned __int128 v) {
  char digits[40];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  return n;
}

}  // namespace

size_t int_text(char* out, long value) {
  size_t n = 0;
  unsigned long magnitude = static_cast<unsigned long>(value);
  if (value < 0) {
    out[n++] = '-';
    // Negating as unsigned also works for the smallest long, whose magnitude no long can hold.
    magnitude = 0UL - magnitude;
  }
  return n + unsigned_text(out + n, magnitude);
}

size_t fixed_text(char* out, double value, int decimals) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // |value| = fraction x 2^exponent
  // Exact in 128 bits: a 53-bit mantissa times 10^9 (30 bits), for values below 2^53 that are not
  // too small to matter; anything else goes to the C library.
  if (!std::isfinite(value) || exponent > 53 || exponent < -60 || decimals < 0 || decimals > 9) {
    return static_cast<size_t>(std::snprintf(out, FIXED_TEXT_MAX + 1, "%.*f", decimals, value));
  }
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));  // |value| = mantissa x 2^(exponent - 53)
  const int shift = 53 - exponent;                                        // 0 .. 113
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * POW10[decimals];
  unsigned __int128 units = shift >= 128 ? 0 : scaled >> shift;
  if (shift > 0) {
    const unsigned __int128 rest = scaled - (units << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // A tie goes to the even unit: 0.125 with 2 decimals is 12.5 units and stays 12, while 0.375
    // is 37.5 and becomes 38.
    if (rest > half || (rest == half && (units & 1) != 0)) units++;
  }
  size_t n = 0;
  if (std::signbit(value)) out[n++] = '-';
  // Splitting after rounding lets a carry reach the integer part: 9.996 with 2 decimals is 1000
  // units, hence 10.00.
  const unsigned __int128 whole = units / POW10[decimals];
  n += unsigned_text(out + n, whole);
  if (decimals > 0) {
    out[n++] = '.';
    uint64_t part = static_cast<uint64_t>(units - whole * POW10[decimals]);
    // Filling from the right keeps leading zeros: a part of 5 with 2 decimals becomes 05.
    for (int i = decimals - 1; i >= 0; i--) {
      out[n + static_cast<size_t>(i)] = static_cast<char>('0' + part % 10);
      part /= 10;
    }
    n += static_cast<size_t>(decimals);
  }
  return n;
}

}  // namespace sim
