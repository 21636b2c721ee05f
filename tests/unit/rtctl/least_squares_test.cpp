// The fixed-point line fit of the zero-cross detector, on the detector's own sample shapes.
#include <gtest/gtest.h>

#include "motor/realtime/internal.h"

namespace {

bemf_sums sums_of(int n, const int32_t x[], const int y[]) {
  bemf_sums s{};
  for (int i = 0; i < n; i++) bemf_sums_add(&s, static_cast<uint32_t>(x[i] - x[0]), y[i]);
  return s;
}

// The line by the fit's formulas in plain 64-bit arithmetic, x counted from the first point.
bool reference_line(int n, const int64_t x[], const int y[], bemf_line* out) {
  int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int i = 0; i < n; i++) {
    const int64_t dx = x[i] - x[0];
    sx += dx;
    sy += y[i];
    sxy += dx * y[i];
    sxx += dx * dx;
  }
  const int64_t a = sx * sy - n * sxy;
  const int64_t b = sx * sx - n * sxx;
  if (b == 0) return false;
  out->slope = (a * LEAST_SQUARES_MULT + b / 2) / b;
  out->yintercept = (sy * LEAST_SQUARES_MULT - out->slope * sx + n / 2) / n;
  return true;
}

struct Lcg {
  uint32_t r = 12345;
  int next(uint32_t span) {
    r = r * 1103515245U + 12345U;
    return static_cast<int>((r >> 8) % span);
  }
};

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

// A window kept point by point, the oldest dropped when it is full, has the sums of its points: it
// fits the line the plain formulas give, for windows up to the narrow span with full-scale values.
// A wider window, from the wide sums, too.
TEST(LeastSquares, SlidingWindowFitsTheLineOfItsPoints) {
  constexpr int POINTS = 400;
  struct Stream {
    const char* what;
    int period, jitter;
  };
  const Stream streams[] = {
      {"60 kHz samples with jitter", 160, 20},
      {"20 kHz samples at the narrow limit", static_cast<int>(BEMF_NARROW_SPAN / (MAX_BEMF_SAMPLES - 1)) - 2, 2},
      {"gaps far beyond the narrow span", 3000, 60000},
  };
  for (const Stream& st : streams) {
    Lcg rng;
    int64_t t[POINTS];
    int y[POINTS];
    t[0] = 0xFFFFF000LL;  // the low words of the times wrap within the stream
    for (int i = 0; i < POINTS; i++) {
      if (i > 0) t[i] = t[i - 1] + st.period + rng.next(static_cast<uint32_t>(st.jitter));
      y[i] = rng.next(8191) - 4095;
    }
    for (int size = 2; size <= MAX_BEMF_SAMPLES; size++) {
      bemf_sums sliding{};
      for (int i = 0; i < size; i++) bemf_sums_add(&sliding, static_cast<uint32_t>(t[i] - t[0]), y[i]);
      for (int first = 0; first + size <= POINTS; first++) {
        if (first > 0) {
          bemf_sums_drop_oldest(&sliding, y[first - 1], size - 1, static_cast<uint32_t>(t[first] - t[first - 1]));
          bemf_sums_add(&sliding, static_cast<uint32_t>(t[first + size - 1] - t[first]), y[first + size - 1]);
        }
        bemf_line expected{};
        ASSERT_TRUE(reference_line(size, &t[first], &y[first], &expected));
        bemf_line line{};
        if (t[first + size - 1] - t[first] < BEMF_NARROW_SPAN) {
          ASSERT_TRUE(solve_least_squares(size, sliding, &line));
        } else {
          bemf_wide_sums wide{};
          for (int i = first; i < first + size; i++) {
            const int64_t dx = t[i] - t[first];
            wide.x += dx;
            wide.y += y[i];
            wide.xy += dx * y[i];
            wide.xx += dx * dx;
          }
          ASSERT_TRUE(solve_least_squares(size, wide, &line));
        }
        ASSERT_EQ(line.slope, expected.slope) << st.what << ", " << size << " from " << first;
        ASSERT_EQ(line.yintercept, expected.yintercept) << st.what << ", " << size << " from " << first;
      }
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
      {-(1LL << 31), -1},
      {(1LL << 31) - 1, -1},
      {-(1LL << 31), 1},
      {1LL << 31, -(1LL << 31)},
      {-(1LL << 40), -1},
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
