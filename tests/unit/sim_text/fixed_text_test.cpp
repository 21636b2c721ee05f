// The trace's number text is printf's, character for character: halfway cases on the exact binary
// value, negative zero, large and tiny values, and a sweep of seeded random values per precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fixed_text.h"

namespace {

// Holds the number writers of sim to the output of snprintf, which serves as the reference. Each
// value goes through both paths, ours() and printf_text(), and the two strings must be equal, so
// sign, rounding and digit count are all compared. A fixed list covers the hard values with 0 to 9
// decimals, a seeded generator adds random values and exact halves, and a last test does the same
// for integers.
std::string ours(double v, int decimals) {
  char buf[sim::FIXED_TEXT_MAX];
  return std::string(buf, sim::fixed_text(buf, v, decimals));
}

std::string printf_text(double v, int decimals) {
  // Has room for the longest case: 1e300 with 9 decimals takes 301 digits, a point and 9 more, 311
  // characters.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

TEST(FixedText, SameAsPrintfOnTheHardCases) {
  // Some entries are exact ties in binary, such as 0.125 at two decimals, which goes to the even
  // digit as 0.12; others, such as 0.00015, only look like ties and round by their true binary
  // value.
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          1.5,
                          2.5,
                          -2.5,
                          0.125,
                          0.375,
                          1e-5,
                          -1e-5,
                          0.00005,
                          0.00015,
                          0.00025,
                          123.45675,
                          9.9999999,
                          99999.5,
                          1e15,
                          -1e15,
                          9e15,
                          1e300,
                          -1e-300,
                          5e-324,
                          NAN,
                          INFINITY,
                          -INFINITY,
                          0.1,
                          0.7,
                          1234.5678,
                          3.14159265358979,
                          2.0 / 3};
  for (const double v : cases) {
    for (int d = 0; d <= 9; d++) EXPECT_EQ(ours(v, d), printf_text(v, d)) << v << " with " << d << " decimals";
  }
}

TEST(FixedText, SameAsPrintfOverRandomValuesAndHalfwayOnes) {
  // The fixed seed repeats the same sequence on each run of a build, so a failure can be
  // reproduced. This xorshift generator needs a nonzero state, as zero would only yield zeros.
  uint64_t r = 0x243F6A8885A308D3ULL;
  auto next = [&] {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return r;
  };
  for (int i = 0; i < 200000; i++) {
    const int d = static_cast<int>(next() % 10);
    // Magnitudes as a trace has them (1e-6 to 1e6), and exact halves at the last kept digit.
    const double v = std::ldexp(static_cast<double>(next() >> 11), -53) * std::pow(10.0, static_cast<double>(next() % 13) - 6.0) *
                     ((next() & 1) ? -1.0 : 1.0);
    ASSERT_EQ(ours(v, d), printf_text(v, d)) << v << " with " << d << " decimals";
    // Dividing by a power of two keeps the value exact, so real ties occur: 2.5 / 2 is 1.25,
    // halfway at one decimal.
    const double half = (static_cast<double>(next() % 100000) + 0.5) / std::pow(2.0, static_cast<double>(next() % 8));
    ASSERT_EQ(ours(half, d), printf_text(half, d)) << half << " with " << d << " decimals";
  }
}

TEST(FixedText, IntegersAsPrintf) {
  // The smallest long is written as a subtraction because its magnitude does not fit in a long
  // literal.
  for (const long v : {0L, 7L, -1L, 4095L, -2147483648L, 9223372036854775807L, -9223372036854775807L - 1}) {
    char buf[32];
    char want[32];
    std::snprintf(want, sizeof want, "%ld", v);
    EXPECT_EQ(std::string(buf, sim::int_text(buf, v)), want);
  }
}

}  // namespace
