// The fixed-point line fit of the zero-cross detector, on the detector's own sample shapes.
#include <gtest/gtest.h>

#include "motor/realtime/internal.h"

namespace {

bemf_sums sums_of(int n, const int32_t x[], const int y[]) {
  bemf_sums s{};
  for (int i = 0; i < n; i++) bemf_sums_add(&s, x[i], y[i]);
  return s;
}

struct FitCase {
  const char* what;
  int n;
  int32_t x[MAX_BEMF_SAMPLES];
  int y[MAX_BEMF_SAMPLES];
  int64_t slope;
  int64_t yintercept;
  int32_t zero_x;
};

TEST(LeastSquares, LinesAndZerosOfTypicalWindows) {
  const FitCase cases[] = {
      {"two rising samples before the crossing", 2, {0, 166}, {-20, -10}, 7896, -2621447, 332},
      {"four rising samples around the crossing", 4, {0, 166, 332, 498}, {-30, -10, 10, 30}, 15792, -3932207, 249},
      {"the same falling", 4, {0, 166, 332, 498}, {30, 10, -10, -30}, -15791, 3931959, 249},
      {"full window at 75 kHz", 8, {0, 133, 266, 399, 532, 665, 798, 931}, {-70, -50, -30, -10, 10, 30, 50, 70}, 19710, -9175004, 465},
  };
  for (const FitCase& c : cases) {
    bemf_line line{};
    ASSERT_TRUE(solve_least_squares(c.n, sums_of(c.n, c.x, c.y), &line)) << c.what;
    EXPECT_EQ(line.slope, c.slope) << c.what;
    EXPECT_EQ(line.yintercept, c.yintercept) << c.what;
    int32_t zero_x = -1;
    ASSERT_TRUE(bemf_line_zero(line, &zero_x)) << c.what;
    EXPECT_EQ(zero_x, c.zero_x) << c.what;
  }
}

TEST(LeastSquares, NoLineThroughSamplesAtOneTimeAndNoZeroOfAFlatLine) {
  const int32_t same_x[] = {0, 0, 0};
  const int y[] = {-10, 0, 10};
  bemf_line line{123, 456};
  EXPECT_FALSE(solve_least_squares(3, sums_of(3, same_x, y), &line));

  const int32_t x[] = {0, 166, 332};
  const int flat[] = {-5, -5, -5};
  ASSERT_TRUE(solve_least_squares(3, sums_of(3, x, flat), &line));
  EXPECT_EQ(line.slope, 0);
  int32_t zero_x = 77;
  EXPECT_FALSE(bemf_line_zero(line, &zero_x));
  EXPECT_EQ(zero_x, 77) << "untouched";
}

TEST(LeastSquares, FullScaleSamplesOverALongWindowDoNotOverflow) {
  // The widest window the detector can hold (8 samples at 20 kHz) with full-range values.
  const int32_t x[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 3500};
  const int y[] = {-4095, -2925, -1755, -585, 585, 1755, 2925, 4095};
  bemf_line line{};
  ASSERT_TRUE(solve_least_squares(8, sums_of(8, x, y), &line));
  int32_t zero_x = 0;
  ASSERT_TRUE(bemf_line_zero(line, &zero_x));
  EXPECT_EQ(zero_x, 1750);
  EXPECT_NEAR(static_cast<double>(line.slope) / LEAST_SQUARES_MULT, 2.34, 1e-4);
}

}  // namespace

// A window that slides keeps, once its origin is moved to its oldest point, the sums it would have
// if its points were added anew.
TEST(LeastSquares, SlidingTheWindowKeepsTheSumsOfItsPoints) {
  uint32_t r = 12345;
  auto next = [&r](uint32_t span) {
    r = r * 1103515245U + 12345U;
    return static_cast<int>((r >> 8) % span);
  };
  int32_t t[64];
  int y[64];
  t[0] = 0;
  for (int i = 0; i < 64; i++) {
    if (i > 0) t[i] = t[i - 1] + 160 + next(20);
    y[i] = next(8191) - 4095;
  }
  for (int size = 2; size <= MAX_BEMF_SAMPLES; size++) {
    bemf_sums sliding{};
    for (int i = 0; i < size; i++) bemf_sums_add(&sliding, t[i], y[i]);
    for (int first = 1; first + size <= 64; first++) {
      bemf_sums_remove(&sliding, t[first - 1], y[first - 1]);
      bemf_sums_add(&sliding, t[first + size - 1], y[first + size - 1]);
      const bemf_sums moved = bemf_sums_from(sliding, t[first], size);
      bemf_sums anew{};
      for (int i = first; i < first + size; i++) bemf_sums_add(&anew, t[i] - t[first], y[i]);
      ASSERT_EQ(moved.x, anew.x) << size << " from " << first;
      ASSERT_EQ(moved.y, anew.y) << size << " from " << first;
      ASSERT_EQ(moved.xy, anew.xy) << size << " from " << first;
      ASSERT_EQ(moved.xx, anew.xx) << size << " from " << first;
    }
  }
}

// The fit's divisions avoid the library's 64-bit division where they can; the quotient must be the
// operator's in every case, fast path or not.
TEST(LeastSquares, DivisionsTruncateLikeTheOperator) {
  struct Case {
    int64_t n, d;
  };
  const Case edges[] = {
      {0, 7},
      {7, 7},
      {-7, 7},
      {6, -7},
      {-6, -7},
      {1LL << 32, 3},
      {(1LL << 32) - 1, 0xFFFFFFFFLL},
      {(1LL << 40) + 12345, 1 << 8},
      {0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFLL},
      {-0x7FFFFFFFFFFFFFFFLL, 2},
      {0x12345678LL << 20, 0x12345678LL + 1},
      {0xFFFFFFFFLL << 32, 0xFFFFFFFFLL},
      {5, 1LL << 33},
      {-(1LL << 45), 1LL << 40},
      {123456789012LL, -65537},
  };
  for (const Case& c : edges) {
    EXPECT_EQ(div_trunc(c.n, c.d), c.n / c.d) << c.n << " / " << c.d;
    if (c.n >= 0 && c.d > 0) {
      EXPECT_EQ(udiv_trunc(uint64_t(c.n), uint64_t(c.d)), uint64_t(c.n / c.d)) << c.n << " / " << c.d;
    }
  }
  // Dividends and divisors of every magnitude, both signs, near the fast path's limits.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 200000; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int64_t n = static_cast<int64_t>(x) >> (x % 40);
    int64_t d = static_cast<int64_t>(x * 0x2545F4914F6CDD1DULL) >> (24 + (x >> 59));
    if (d == 0) d = 1;
    ASSERT_EQ(div_trunc(n, d), n / d) << n << " / " << d;
  }
}
