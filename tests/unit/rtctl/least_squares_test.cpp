// The fixed-point line fit of the zero-cross detector, on the detector's own sample shapes.
#include <gtest/gtest.h>

#include "motor/realtime/internal.h"

namespace {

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
      {"full window at 75 kHz", 8, {0, 133, 266, 399, 532, 665, 798, 931}, {-70, -50, -30, -10, 10, 30, 50, 70},
       19710, -9175004, 465},
  };
  for (const FitCase& c : cases) {
    bemf_line line{};
    ASSERT_TRUE(solve_least_squares(c.n, c.x, c.y, &line)) << c.what;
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
  EXPECT_FALSE(solve_least_squares(3, same_x, y, &line));

  const int32_t x[] = {0, 166, 332};
  const int flat[] = {-5, -5, -5};
  ASSERT_TRUE(solve_least_squares(3, x, flat, &line));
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
  ASSERT_TRUE(solve_least_squares(8, x, y, &line));
  int32_t zero_x = 0;
  ASSERT_TRUE(bemf_line_zero(line, &zero_x));
  EXPECT_EQ(zero_x, 1750);
  EXPECT_NEAR(static_cast<double>(line.slope) / LEAST_SQUARES_MULT, 2.34, 1e-4);
}

}  // namespace
