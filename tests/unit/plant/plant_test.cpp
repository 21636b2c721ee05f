// The motor plant against the makers' test rows, its faults, the outside drive, the body diodes,
// and its motor files and names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "plant/plant.h"
#include "six_step.h"

namespace {

using plant::Switch;
using plant_test::Drive;
using plant_test::Figures;
using plant_test::FORWARD;

constexpr double TWO_PI = 6.283185307179586;
constexpr double DIODE_V = 0.8;
constexpr Switch OFF[3] = {Switch::off, Switch::off, Switch::off};

double kt_of(const plant::Motor& m) { return 60.0 / (TWO_PI * m.kv_rpm_per_v); }

// Back-EMF of phase k from the makers' convention: the line EMF is a sine whose mean over a
// 60 degree commutation step is kt w, so each phase carries kt w pi / (3 sqrt 3) at its peak.
double phase_emf(const plant::Sense& s, int k) {
  const double omega = s.rotor_rpm * TWO_PI / 60;
  const double amplitude = kt_of(plant::motor()) * omega * M_PI / (3 * std::sqrt(3.0));
  return amplitude * std::sin(s.electrical_angle_rad + TWO_PI * k / 3);
}

void hold(const Switch sw[3], double seconds, double step_s = 10e-6) {
  for (double t = 0; t < seconds; t += step_s) plant::advance(sw, step_s);
}

void drive_step(const plant_test::Step& s, Switch out[3]) {
  out[s.positive] = Switch::high;
  out[s.negative] = Switch::low;
  out[s.floating] = Switch::off;
}

class Plant : public testing::Test {
 protected:
  void SetUp() override {
    plant::set_faults(plant::Faults{});
    plant::clear_spin();
    plant::set_outside_torque_nm(0);
    ASSERT_EQ(plant::select_motor("b"), nullptr);
    plant::set_supply_v(16);
    plant::reset();
  }
  void TearDown() override { SetUp(); }
};

// --- Makers' full-throttle rows ---

struct Row {
  const char* preset;
  double supply_v;  // open-circuit voltage of the line through the preset's rows (docs/plant.md)
  double seconds;   // long enough to settle from rest
  double volts, amps, rpm;
};

class FullThrottle : public Plant, public testing::WithParamInterface<Row> {};

TEST_P(FullThrottle, LandsNearTheMakersRow) {
  const Row& row = GetParam();
  ASSERT_EQ(plant::select_motor(row.preset), nullptr);
  plant::set_supply_v(row.supply_v);
  plant::reset();
  Drive drive;  // full duty, 15 degrees advance as the firmware uses at these speeds
  const Figures f = plant_test::run_six_step(drive, row.seconds, 0.3);
  std::printf("preset %s: %.0f rpm (row %.0f), %.2f A (row %.2f), %.2f V (row %.2f), %.3f N m\n", row.preset, f.rpm, row.rpm, f.ibus_a,
              row.amps, f.vbus_v, row.volts, f.torque_nm);
  EXPECT_NEAR(f.rpm, row.rpm, 0.10 * row.rpm);
  EXPECT_NEAR(f.ibus_a, row.amps, 0.10 * row.amps);
  EXPECT_NEAR(f.vbus_v, row.volts, 0.03 * row.volts);
}

INSTANTIATE_TEST_SUITE_P(Presets, FullThrottle,
                         testing::Values(Row{"a", 24.16, 1.0, 22.37, 36.78, 29002}, Row{"b", 16.8, 4.0, 14.8, 28.8, 9590},
                                         Row{"c", 23.56, 3.0, 22.51, 33.5, 6049}),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.preset); });

// The no-load current sets the loss torque (kt x current) at the no-load speed, which is KV x volts.
TEST_F(Plant, NoLoadSpeedAndCurrentFollowTheMakersFigures) {
  plant::Motor m = plant::motor();
  m.prop_k_nm_s2 = 0;  // no propeller
  ASSERT_EQ(plant::set_motor(m), nullptr);
  plant::set_supply_v(m.no_load_voltage_v);
  plant::reset();
  Drive drive;
  drive.advance_deg = 0;
  const Figures f = plant_test::run_six_step(drive, 3.0, 0.3);
  std::printf("no load at %.1f V: %.0f rpm, %.4f N m, %.3f A from the supply\n", m.no_load_voltage_v, f.rpm, f.torque_nm, f.ibus_a);
  const double loss_nm = kt_of(m) * m.no_load_current_a;
  EXPECT_NEAR(f.torque_nm, loss_nm, 0.05 * loss_nm);
  EXPECT_NEAR(f.ibus_a, m.no_load_current_a, 0.10 * m.no_load_current_a);
  EXPECT_NEAR(f.rpm, m.kv_rpm_per_v * f.vbus_v, 0.03 * m.kv_rpm_per_v * f.vbus_v);
}

// --- Faults ---

TEST_F(Plant, DisconnectedMotorDrawsNothingAndFloatingTerminalsRestAtGround) {
  plant::Faults f;
  f.disconnected = true;
  plant::set_faults(f);
  const Figures fig = plant_test::run_six_step(Drive{}, 0.05, 0.05);
  for (double peak : fig.peak_phase_i_a) EXPECT_EQ(peak, 0.0);
  EXPECT_EQ(fig.ibus_a, 0.0);
  EXPECT_EQ(plant::sense().rotor_rpm, 0.0);
  Switch sw[3];
  drive_step(FORWARD[3], sw);  // phase 0 on the bus, phase 1 on ground, phase 2 floating
  plant::advance(sw, 20e-6);
  const plant::Sense& s = plant::sense();
  EXPECT_DOUBLE_EQ(s.phase_v[0], s.vbus);
  EXPECT_EQ(s.phase_v[1], 0.0);
  EXPECT_EQ(s.phase_v[2], 0.0);
}

TEST_F(Plant, LockedRotorStaysStillWhileTheStallCurrentFlows) {
  plant::set_rotor(1.0, 0);
  plant::Faults f;
  f.locked_rotor = true;
  plant::set_faults(f);
  Switch sw[3];
  drive_step(FORWARD[3], sw);
  hold(sw, 0.05);
  const plant::Sense& s = plant::sense();
  EXPECT_EQ(s.rotor_rpm, 0.0);
  EXPECT_EQ(s.rotor_angle_rad, 1.0);
  const double stall_a = s.vbus / (2 * plant::motor().r_phase_ohm);
  EXPECT_NEAR(s.phase_i[0], stall_a, 0.02 * stall_a);
  EXPECT_NEAR(s.phase_i[1], -stall_a, 0.02 * stall_a);
  // The supply sags by its internal resistance (the capacitor carries nothing in the steady state).
  EXPECT_NEAR(s.vbus, plant::supply_v() - s.ibus * plant::motor().supply_r_ohm, 1e-6);
  EXPECT_NEAR(s.ibus, stall_a, 0.02 * stall_a);
}

// Saliency: while the current through the driven pair rises, the unequal inductances divide the
// bus unequally and the still rotor's floating terminal sits off the pair's mean; once the current
// has settled only the resistances divide and it sits on the mean.
TEST_F(Plant, SaliencyMovesAStillRotorsFloatingTerminalWhileTheCurrentRises) {
  constexpr double THETA_E = 0.4;
  plant::Faults f;
  f.locked_rotor = true;
  plant::set_faults(f);
  for (const double saliency : {0.0, 0.04}) {
    plant::Motor m = plant::motor();
    m.saliency = saliency;
    ASSERT_EQ(plant::set_motor(m), nullptr);
    plant::set_rotor(THETA_E / (m.magnet_poles / 2.0), 0);
    for (const plant_test::Step& step : FORWARD) {
      const auto l = [&](int k) { return 1 - saliency * std::cos(2 * THETA_E + 2 * TWO_PI * k / 3); };
      Switch sw[3];
      drive_step(step, sw);
      hold(OFF, 0.002);
      plant::advance(sw, 1e-8);
      const double vbus = plant::sense().vbus;
      const double rising = vbus / 2 * (1 + (l(step.negative) - l(step.positive)) / (l(step.negative) + l(step.positive)));
      EXPECT_NEAR(plant::sense().phase_v[step.floating], rising, 1e-3 * vbus) << "saliency " << saliency;
      hold(sw, 0.01);
      EXPECT_NEAR(plant::sense().phase_v[step.floating], plant::sense().vbus / 2, 1e-6 * vbus) << "saliency " << saliency;
    }
  }
}

class OpenPhase : public Plant, public testing::WithParamInterface<int> {};

TEST_P(OpenPhase, CarriesNoCurrentInAnyStep) {
  const int open = GetParam();
  plant::Faults f;
  f.open_phase[open] = true;
  f.locked_rotor = true;
  plant::set_faults(f);
  for (const plant_test::Step& step : FORWARD) {
    Switch sw[3];
    drive_step(step, sw);
    double peak[3] = {0, 0, 0};
    for (int n = 0; n < 200; n++) {
      plant::advance(sw, 10e-6);
      for (int k = 0; k < 3; k++) peak[k] = std::fmax(peak[k], std::fabs(plant::sense().phase_i[k]));
    }
    hold(OFF, 0.002);
    EXPECT_EQ(peak[open], 0.0);
    const bool both_driven_connected = step.floating == open;
    EXPECT_EQ(peak[step.positive] > 10, both_driven_connected) << "step " << step.positive << step.negative;
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, OpenPhase, testing::Values(0, 1, 2));

struct Shorted {
  const char* fault;
  Switch sw[3];
};

class ShortedSwitch : public Plant, public testing::WithParamInterface<Shorted> {};

TEST_P(ShortedSwitch, ConductsWhateverTheGateSays) {
  ASSERT_EQ(plant::add_fault(GetParam().fault), nullptr);
  ASSERT_EQ(plant::add_fault("locked-rotor"), nullptr);
  hold(GetParam().sw, 0.002, 1e-6);
  const plant::Sense& s = plant::sense();
  if (GetParam().sw[0] == Switch::high) {
    // Low side of phase 0 stuck: switching its high side on shorts the bus.
    EXPECT_LT(s.vbus, 0.2 * plant::supply_v());
    EXPECT_GT(s.ibus, 100.0);
    EXPECT_NEAR(s.phase_v[0], 0.5 * s.vbus, 1e-9);
  } else {
    // High side of phase 1 stuck: with its gate off it still feeds phase 0's low side.
    EXPECT_DOUBLE_EQ(s.phase_v[1], s.vbus);
    EXPECT_GT(s.phase_i[1], 10.0);
    EXPECT_LT(s.phase_i[0], -10.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ShortedSwitch,
                         testing::Values(Shorted{"shorted-low-0", {Switch::high, Switch::off, Switch::off}},
                                         Shorted{"shorted-high-1", {Switch::low, Switch::off, Switch::off}}));

// --- Outside drive and back-EMF ---

class Spin : public Plant, public testing::WithParamInterface<double> {};

// With the bridge off every terminal shows the star point plus its own back-EMF, and the order of
// the three voltages walks through the forward table one step at a time in the direction of
// rotation (what the forced-rotation detector looks for).
TEST_P(Spin, OutsideDriveHoldsTheSpeedAndTerminalsShowTheBackEmf) {
  const double rpm = GetParam();
  plant::set_spin_rpm(rpm);
  plant::reset();
  hold(OFF, 0.2);
  const double electrical_period_s = 60.0 / (std::fabs(rpm) * plant::motor().magnet_poles / 2);
  int last_step = -1, forward = 0, reverse = 0;
  double worst_emf_error = 0;
  for (double t = 0; t < 2 * electrical_period_s; t += 2e-6) {
    plant::advance(OFF, 2e-6);
    const plant::Sense& s = plant::sense();
    const double mean = (s.phase_v[0] + s.phase_v[1] + s.phase_v[2]) / 3;
    for (int k = 0; k < 3; k++) worst_emf_error = std::fmax(worst_emf_error, std::fabs(s.phase_v[k] - mean - phase_emf(s, k)));
    for (int i = 0; i < 6; i++) {
      const auto& st = FORWARD[i];
      if (s.phase_v[st.positive] > s.phase_v[st.floating] + 0.1 && s.phase_v[st.floating] > s.phase_v[st.negative] + 0.1) {
        if (last_step >= 0 && i == (last_step + 1) % 6) forward++;
        if (last_step >= 0 && i == (last_step + 5) % 6) reverse++;
        last_step = i;
      }
    }
  }
  EXPECT_NEAR(plant::sense().rotor_rpm, rpm, 0.01 * std::fabs(rpm));
  EXPECT_LT(worst_emf_error, 0.02);
  EXPECT_GE(rpm > 0 ? forward : reverse, 11);
  EXPECT_EQ(rpm > 0 ? reverse : forward, 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, Spin, testing::Values(3000.0, -3000.0));

TEST_F(Plant, BodyDiodesRectifyABackEmfAboveTheBus) {
  plant::set_supply_v(8);
  plant::set_spin_rpm(12000);
  plant::reset();
  hold(OFF, 0.05);
  double ibus = 0, torque = 0, highest = 0;
  const int n = 5000;
  for (int i = 0; i < n; i++) {
    plant::advance(OFF, 2e-6);
    const plant::Sense& s = plant::sense();
    ibus += s.ibus / n;
    torque += s.torque_nm / n;
    for (double v : s.phase_v) highest = std::fmax(highest, v - s.vbus);
  }
  EXPECT_LT(ibus, -1.0);   // the motor charges the supply
  EXPECT_LT(torque, 0.0);  // and brakes the rotor
  EXPECT_GT(plant::sense().vbus, 8.0);
  EXPECT_NEAR(highest, DIODE_V, 0.01);  // the terminals clamp one diode drop above the bus
  EXPECT_NEAR(plant::sense().rotor_rpm, 12000, 120);
}

struct Freewheel {
  Switch phase0;          // the leg that carries the current, then opens
  bool clamps_to_ground;  // the current then flows through its low diode (else into the bus)
};

class FloatingAfterDrive : public Plant, public testing::WithParamInterface<Freewheel> {};

TEST_P(FloatingAfterDrive, ConductsThroughItsDiodeUntilTheCurrentEndsThenShowsItsBackEmf) {
  plant::set_spin_rpm(500);  // line EMF below a diode drop: no other diode conducts
  plant::reset();
  const Switch opposite = GetParam().phase0 == Switch::high ? Switch::low : Switch::high;
  const Switch driven[3] = {GetParam().phase0, opposite, Switch::off};
  hold(driven, 200e-6, 1e-6);
  const double i_before = plant::sense().phase_i[0];
  ASSERT_GT(std::fabs(i_before), 5.0);
  const Switch opened[3] = {Switch::off, opposite, Switch::off};
  plant::advance(opened, 1e-6);
  const plant::Sense& s = plant::sense();
  const double rail = GetParam().clamps_to_ground ? -DIODE_V : s.vbus + DIODE_V;
  EXPECT_NEAR(s.phase_v[0], rail, 1e-9);
  EXPECT_GT(s.phase_i[0] * i_before, 0.0);
  int steps = 0;
  while (plant::sense().phase_i[0] != 0 && steps < 2000) {
    plant::advance(opened, 1e-6);
    steps++;
  }
  ASSERT_LT(steps, 2000) << "the diode current never ended";
  // The star point pulled down or up by the freewheeling phase may have let phase 2 conduct for a
  // while too; wait for that to end.
  for (steps = 0; plant::sense().phase_i[1] != 0 && steps < 2000; steps++) plant::advance(opened, 1e-6);
  ASSERT_LT(steps, 2000);
  const plant::Sense& a = plant::sense();
  EXPECT_EQ(a.phase_i[0], 0.0);
  EXPECT_EQ(a.phase_i[2], 0.0);
  // Phase 1 carries nothing, so the star point sits at its terminal less its back-EMF.
  EXPECT_NEAR(a.phase_v[0] - a.phase_v[1], phase_emf(a, 0) - phase_emf(a, 1), 0.01);
  EXPECT_NEAR(a.phase_v[2] - a.phase_v[1], phase_emf(a, 2) - phase_emf(a, 1), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Legs, FloatingAfterDrive, testing::Values(Freewheel{Switch::high, true}, Freewheel{Switch::low, false}));

// --- Integration ---

// One PWM period at 30 % duty on one step, with dead time: the currents reverse and the diodes
// start and stop within it. Each segment is given to advance() whole or in `pieces` parts.
plant::Sense run_pwm(int periods, int pieces) {
  plant::reset();
  plant::set_rotor(0.3, 20000);
  const double period = 1.0 / 60000, dead = 600e-9, on = 0.65 * period - dead;
  const Switch fwd[3] = {Switch::low, Switch::high, Switch::off};
  const Switch rev[3] = {Switch::high, Switch::low, Switch::off};
  const struct {
    const Switch* sw;
    double dt;
  } seg[4] = {{fwd, on}, {OFF, dead}, {rev, period - on - 2 * dead}, {OFF, dead}};
  for (int p = 0; p < periods; p++) {
    for (const auto& s : seg) {
      for (int i = 0; i < pieces; i++) plant::advance(s.sw, s.dt / pieces);
    }
  }
  return plant::sense();
}

// Diode events are located exactly, so cutting the calls finer changes only the second-order error
// of holding back-EMF and bus at their means over a sub-step.
TEST_F(Plant, SplittingTheCallsGivesTheSameResult) {
  ASSERT_EQ(plant::select_motor("a"), nullptr);
  const plant::Sense whole = run_pwm(120, 1);
  const plant::Sense split = run_pwm(120, 7);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(split.phase_i[k], whole.phase_i[k], 0.1) << k;
  EXPECT_NEAR(split.vbus, whole.vbus, 0.01);
  EXPECT_NEAR(split.ibus, whole.ibus, 0.1);
  EXPECT_NEAR(split.electrical_angle_rad, whole.electrical_angle_rad, 1e-3);
  EXPECT_NEAR(split.rotor_rpm, whole.rotor_rpm, 1.0);
}

// --- Names and files ---

TEST_F(Plant, PresetsAreFoundByLetterOrName) {
  const struct {
    const char* name;
    int preset;
  } cases[] = {{"a", 0}, {"RACING", 0}, {"racing-2306", 0}, {"B", 1}, {"propulsion", 1}, {"large-5008", 2}, {"c", 2}};
  for (const auto& c : cases) {
    ASSERT_EQ(plant::select_motor(c.name), nullptr) << c.name;
    EXPECT_STREQ(plant::motor().name, plant::preset(c.preset)->name) << c.name;
  }
  EXPECT_EQ(plant::motor().magnet_poles, 28u);
}

// One file per test: ctest runs the tests of this binary side by side.
std::string write_file(const char* text) {
  const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string path = testing::TempDir() + test + "_motor.txt";
  std::ofstream(path) << text;
  return path;
}

TEST_F(Plant, MotorFileStartsFromItsBaseAndSetsItsKeys) {
  const std::string path = write_file(
      "# a slower racing motor\n"
      "base = a\n"
      "\n"
      "name = slow-2306\n"
      "kv_rpm_per_v = 1300   # rewound\n"
      "r_line_ohm = 0.09\n"
      "magnet_poles = 12\n");
  ASSERT_EQ(plant::select_motor(path.c_str()), nullptr);
  const plant::Motor& m = plant::motor();
  EXPECT_STREQ(m.name, "slow-2306");
  EXPECT_EQ(m.kv_rpm_per_v, 1300);
  EXPECT_EQ(m.r_phase_ohm, 0.045);
  EXPECT_EQ(m.magnet_poles, 12u);
  EXPECT_EQ(m.inertia_kg_m2, plant::preset(0)->inertia_kg_m2);
}

TEST_F(Plant, MotorFileErrorsNameTheLineAndKeepTheMotor) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"kv_rpm_per_v = 900\nkv_rpm_per_v = fast\n", ":2: expected a number, got fast"},
      {"colour = red\n", ":1: unknown key colour"},
      {"kv_rpm_per_v 900\n", ":1: expected key = value"},
      {"base = z\n", ":1: base must name a preset: z"},
      {"magnet_poles = 7.5\n", ":1: magnet_poles must be a whole number"},
      {"magnet_poles = 13\n", "magnet_poles must be even"},
      {"kv_rpm_per_v = 0\n", "kv_rpm_per_v must be from 1"},
      {"l_phase_h = -1e-6\n", "l_phase_h must be from"},
      {"saliency = 0.5\n", "saliency must be from 0 to 0.3"},
  };
  for (const auto& c : cases) {
    const std::string path = write_file(c.text);
    const char* why = plant::select_motor(path.c_str());
    ASSERT_NE(why, nullptr) << c.text;
    EXPECT_NE(std::string(why).find(c.message), std::string::npos) << why;
    EXPECT_STREQ(plant::motor().name, "propulsion-2814");
  }
  const char* why = plant::select_motor("/nonexistent/motor.txt");
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("not a preset"), std::string::npos) << why;
}

TEST_F(Plant, FaultNames) {
  ASSERT_EQ(plant::add_fault("open-phase-2"), nullptr);
  ASSERT_EQ(plant::add_fault("shorted-high-1"), nullptr);
  ASSERT_EQ(plant::add_fault("shorted-half-bridge"), nullptr);
  ASSERT_EQ(plant::add_fault("disconnected"), nullptr);
  ASSERT_EQ(plant::add_fault("locked-rotor"), nullptr);
  const plant::Faults& f = plant::faults();
  EXPECT_TRUE(f.open_phase[2]);
  EXPECT_FALSE(f.open_phase[0]);
  EXPECT_EQ(f.stuck_on[1], Switch::high);
  EXPECT_EQ(f.stuck_on[0], Switch::low);
  EXPECT_EQ(f.stuck_on[2], Switch::off);
  EXPECT_TRUE(f.disconnected);
  EXPECT_TRUE(f.locked_rotor);
  for (const char* bad : {"open-phase-3", "open-phase-", "shorted", "locked", "shorted-low-1x"}) {
    EXPECT_NE(plant::add_fault(bad), nullptr) << bad;
  }
  EXPECT_NE(plant::add_fault("shorted-low-1"), nullptr) << "phase 1 already has its high switch stuck";
  EXPECT_EQ(plant::faults().stuck_on[1], Switch::high);
  ASSERT_EQ(plant::add_fault("none"), nullptr);
  EXPECT_FALSE(plant::faults().locked_rotor);
  EXPECT_EQ(plant::faults().stuck_on[1], Switch::off);
}

}  // namespace
