// The speed controller: PID terms, output clamping and the integrator's anti-windup.
#include "motor/rpmctl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "motor_rig.h"
#include "vexlo_chibios/config/config.h"

namespace {

// The integral gain comes last, so {0, 0, 1} in a test is a pure integrator.
struct Gains {
  float p, d, i;
};

class Rpmctl : public testing::Test {
 protected:
  // The gains are set before rpmctl_init() so that it starts with them; the reset then clears the
  // integral and the error history left by earlier steps.
  void use_gains(Gains gains) {
    test::start_console_and_parameters();
    ASSERT_EQ(configSet("rpmctl_p", gains.p), 0);
    ASSERT_EQ(configSet("rpmctl_d", gains.d), 0);
    ASSERT_EQ(configSet("rpmctl_i", gains.i), 0);
    ASSERT_EQ(rpmctl_init(), 0);
    rpmctl_reset();
  }

  // The struct takes the measured speed before the setpoint, the reverse of this helper's
  // arguments.
  static float step(float sp, float pv, float dt, int limit_mask = 0) {
    const rpmctl_input input{limit_mask, dt, pv, sp};
    return rpmctl_update(&input);
  }
};

TEST_F(Rpmctl, DefaultGainsGiveATenthPerThousandRpmAndIntegrateOnePerSecond) {
  test::start_console_and_parameters();
  ASSERT_EQ(rpmctl_init(), 0);  // the defaults: p 0.0001, d 0, i 0.001
  rpmctl_reset();
  // The error of 1000 RPM gives a constant 0.1 from p, while i adds 1000 x 0.001 x 0.1 s = 0.1 a
  // step, and 0.2 in the last one, which is twice as long.
  EXPECT_NEAR(step(5000, 4000, 0.1F), 0.1F + 0.1F, 1e-6F);
  EXPECT_NEAR(step(5000, 4000, 0.1F), 0.1F + 0.2F, 1e-6F);
  EXPECT_NEAR(step(5000, 4000, 0.2F), 0.1F + 0.4F, 1e-6F);
}

// With p and d at zero, a step without error outputs the bare integral, which is how this and
// later tests read it back.
TEST_F(Rpmctl, OutputBeyondTheRangeIsClampedAndFreezesTheIntegrator) {
  use_gains({0.0F, 0.0F, 1.0F});
  EXPECT_FLOAT_EQ(step(2, 0, 1.0F), 1.0F) << "candidate integral 2";
  EXPECT_FLOAT_EQ(step(0, 0, 1.0F), 0.0F) << "the clamped step left the integral at 0";
  EXPECT_FLOAT_EQ(step(0, 2, 1.0F), -1.0F);
  EXPECT_FLOAT_EQ(step(0, 0, 1.0F), 0.0F);
}

TEST_F(Rpmctl, OutputOfExactlyOneIsInRangeAndUpdatesTheIntegrator) {
  use_gains({0.0F, 0.0F, 1.0F});
  EXPECT_FLOAT_EQ(step(1, 0, 1.0F), 1.0F);
  EXPECT_FLOAT_EQ(step(0, 0, 1.0F), 1.0F) << "the integral kept the 1";
  // From an integral of 1, the error of -2 gives exactly -1, so the lower end of the range counts
  // as inside too.
  EXPECT_FLOAT_EQ(step(0, 2, 1.0F), -1.0F);
  EXPECT_FLOAT_EQ(step(0, 0, 1.0F), -1.0F);
}

TEST_F(Rpmctl, AnyActiveMotorLimitFreezesTheIntegrator) {
  // Each limit bit alone, then all three together; use_gains() clears the integral between passes,
  // so none depends on the one before.
  for (int limit_mask : {1, 2, 4, 7}) {
    use_gains({0.0F, 0.0F, 0.001F});
    EXPECT_NEAR(step(1000, 0, 0.5F, limit_mask), 0.5F, 1e-6F) << "the candidate is still output";
    EXPECT_NEAR(step(0, 0, 0.5F), 0.0F, 1e-6F) << "limit " << limit_mask;
  }
  use_gains({0.0F, 0.0F, 0.001F});
  step(1000, 0, 0.5F, 0);
  EXPECT_NEAR(step(0, 0, 0.5F), 0.5F, 1e-6F) << "without a limit the integral is kept";
}

TEST_F(Rpmctl, FirstStepAfterResetHasNoDerivativeKick) {
  use_gains({0.0F, 0.001F, 0.0F});
  EXPECT_FLOAT_EQ(step(800, 300, 0.01F), 0.0F);
  EXPECT_NEAR(step(800, 200, 1.0F), 0.1F, 1e-6F) << "error rose by 100 RPM in 1 s";
  rpmctl_reset();
  // Measured against the previous error of 600, this step would give 4400 x 0.001 / 0.01 s = 440
  // and be clamped to 1; zero shows that the reset dropped that history.
  EXPECT_FLOAT_EQ(step(5000, 0, 0.01F), 0.0F);
}

TEST_F(Rpmctl, NonFiniteErrorHalts) {
  use_gains({0.0001F, 0.0F, 0.001F});
  // The exit happens in a child process, so the second check starts from the same controller state
  // as the first.
  EXPECT_EXIT(step(NAN, 0, 0.01F), testing::ExitedWithCode(3), "isfinite\\(error\\)");
  EXPECT_EXIT(step(INFINITY, 0, 0.01F), testing::ExitedWithCode(3), "isfinite\\(error\\)");
}

}  // namespace

namespace {

TEST(RpmctlFloor, PresetIntegralCarriesOnAndALowerBoundHoldsTheIntegrator) {
  test::start_console_and_parameters();
  ASSERT_EQ(configSet("rpmctl_p", 0.0F), 0);
  ASSERT_EQ(configSet("rpmctl_d", 0.0F), 0);
  ASSERT_EQ(configSet("rpmctl_i", 1.0F), 0);
  ASSERT_EQ(rpmctl_init(), 0);
  rpmctl_reset();
  // Comes after the reset, which would otherwise clear the preset integral.
  rpmctl_preset(0.3F);
  // Zero error at unit gain: replaying this input shows the integral without changing it.
  const rpmctl_input even{0, 1.0F, 100, 100};
  EXPECT_FLOAT_EQ(rpmctl_update(&even), 0.3F) << "no error: the preset duty cycle, no bump";

  // The fifth value is the lower bound on the output. The candidate of 0.1 is well within -1 to 1,
  // so only this bound can be what freezes the integral.
  const rpmctl_input falling{0, 0.1F, 102, 100, 0.25F};  // candidate 0.3 - 0.2 = 0.1, below the floor
  EXPECT_FLOAT_EQ(rpmctl_update(&falling), 0.25F);
  EXPECT_FLOAT_EQ(rpmctl_update(&even), 0.3F) << "the bound step left the integral alone";
  const rpmctl_input within{0, 0.1F, 101, 100, 0.25F};  // candidate 0.3 - 0.1 = 0.2: the floor binds again
  EXPECT_FLOAT_EQ(rpmctl_update(&within), 0.25F);
  const rpmctl_input gentle{0, 0.02F, 101, 100, 0.25F};  // candidate 0.28, above the floor
  EXPECT_FLOAT_EQ(rpmctl_update(&gentle), 0.28F);
  EXPECT_FLOAT_EQ(rpmctl_update(&even), 0.28F) << "integrated";
}

}  // namespace
