// ADC sampling on the simulated converters, bridge and plant: set-up checks, one sample per PWM
// period dated at the middle of its window, where the window sits in the period, which conversion
// feeds which phase and how they are averaged, switching the delivery off and on, and the
// conversion of input voltage and current for each hardware revision.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "board_sim.h"
#include "motor/realtime/adc.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "motor_io_sim.h"
#include "motor_rig.h"
#include "plant/plant.h"

namespace {

struct Delivery {
  motor_adc_sample sample;
  uint64_t clock_hnsec;  // the motor clock as the interrupt saw it
  sim::ticks_t at;
  int expected_phase[3];  // averages of the two conversions of each phase
  int expected_voltage;
  int expected_current;
  double true_vbus;  // the plant when the first slot held them
  double true_ibus;
};
std::vector<Delivery> g_deliveries;

int first(int slot) { return sim::motor_io::adc_code(AdcUnit::adc1, slot); }
int second(int slot) { return sim::motor_io::adc_code(AdcUnit::adc2, slot); }

}  // namespace

// Linked in place of motor_adc_sample_callback (see unit.cmake).
namespace stand_in {
void motor_adc_sample_callback(const motor_adc_sample* sample) {
  // Slot plan: ADC1 converts the input voltage, phase 0, phase 0, phase 2; ADC2 the input
  // current, phase 2, phase 1, phase 1.
  g_deliveries.push_back(Delivery{*sample,
                                  motor_timer_hnsec(),
                                  sim::now(),
                                  {(first(1) + first(2)) / 2, (second(2) + second(3)) / 2, (first(3) + second(1)) / 2},
                                  first(0),
                                  second(0),
                                  sim::motor_io::held_sense(0).vbus,
                                  sim::motor_io::held_sense(0).ibus});
}
}  // namespace stand_in

namespace {

class MotorAdc : public testing::Test {
 protected:
  void SetUp() override {
    test::start_console_and_parameters();
    g_deliveries.clear();
    g_deliveries.reserve(100000);
  }
  static void collect(sim::ticks_t duration) {
    g_deliveries.clear();
    chThdSleep(static_cast<systime_t>(duration / sim::TICKS_PER_KERNEL_TICK));
  }
  static void manip(motor_pwm_phase_manip p0, motor_pwm_phase_manip p1, motor_pwm_phase_manip p2) {
    const motor_pwm_phase_manip command[3] = {p0, p1, p2};
    motor_pwm_manip(command);
  }
};

TEST_F(MotorAdc, RejectsAShuntResistanceOutOfRangeAndSetsUpNothing) {
  ASSERT_EQ(motor_pwm_init(), 0);
  motor_timer_init();
  for (const float ohm : {0.0F, 0.0000009F, 1.5F, -0.005F, NAN}) EXPECT_EQ(motor_adc_init(ohm), -1) << ohm;
  collect(sim::ticks_from_ms(2));
  EXPECT_TRUE(g_deliveries.empty());

  EXPECT_EQ(motor_adc_init(0.005F), 0);
  collect(sim::ticks_from_ms(2));
  EXPECT_FALSE(g_deliveries.empty());
}

TEST_F(MotorAdc, DeliversOneSamplePerPeriodDatedAtTheMiddleOfItsWindow) {
  test::start_motor_io();
  EXPECT_EQ(motor_adc_sampling_period_hnsec(), 166U);
  collect(sim::ticks_from_ms(100));
  ASSERT_GE(g_deliveries.size(), 5999U);
  ASSERT_LE(g_deliveries.size(), 6001U);
  for (size_t i = 1; i < g_deliveries.size(); i++) {
    const Delivery& d = g_deliveries[i];
    ASSERT_EQ(d.sample.timestamp, d.clock_hnsec - 23);
    ASSERT_EQ(d.at - g_deliveries[i - 1].at, test::DEFAULT_PWM_PERIOD_TICKS);
  }
  const double mean_hnsec = static_cast<double>(g_deliveries.back().sample.timestamp - g_deliveries.front().sample.timestamp) /
                            static_cast<double>(g_deliveries.size() - 1);
  EXPECT_NEAR(mean_hnsec, 1e7 / 60000, 0.01);
}

TEST_F(MotorAdc, TheWindowFollowsTheSynchronisationCompare) {
  test::start_motor_io();
  collect(sim::ticks_from_ms(1));
  ASSERT_FALSE(g_deliveries.empty());
  const sim::ticks_t freewheeling = g_deliveries.back().at % test::DEFAULT_PWM_PERIOD_TICKS;

  irq_primask_disable();
  motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[0], 1200);  // compare 474 instead of 264
  irq_primask_enable();
  collect(sim::ticks_from_ms(1));
  ASSERT_FALSE(g_deliveries.empty());
  EXPECT_EQ(g_deliveries.back().at % test::DEFAULT_PWM_PERIOD_TICKS, freewheeling + (474 - 264));
  // The sequence of four 14-clock conversions at 12 MHz ends 336 ticks after its trigger.
  EXPECT_EQ(freewheeling, 264 + 336);
}

TEST_F(MotorAdc, EachPhaseIsTheTruncatedMeanOfItsTwoConversions) {
  plant::add_fault("disconnected");  // each phase reads only what its own half-bridge does
  test::start_motor_io();
  struct Case {
    motor_pwm_phase_manip command[3];
    int high_phase;
  };
  const Case cases[] = {{{MOTOR_PWM_MANIP_HIGH, MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_LOW}, 0},
                        {{MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_HIGH, MOTOR_PWM_MANIP_LOW}, 1},
                        {{MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_HIGH}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high_phase);
    manip(c.command[0], c.command[1], c.command[2]);
    collect(sim::ticks_from_ms(5));
    ASSERT_FALSE(g_deliveries.empty());
    for (const Delivery& d : g_deliveries) {
      for (int k = 0; k < 3; k++) ASSERT_EQ(d.sample.phase_values[k], d.expected_phase[k]) << "phase " << k;
      ASSERT_EQ(d.sample.input_voltage, d.expected_voltage);
      ASSERT_EQ(d.sample.input_current, d.expected_current);
    }
    const motor_adc_sample s = motor_adc_get_last_sample();
    for (int k = 0; k < 3; k++) {
      if (k == c.high_phase) {
        EXPECT_GT(s.phase_values[k], 2000) << "phase " << k;  // 16 V through the divider
      } else {
        EXPECT_LT(s.phase_values[k], 20) << "phase " << k;
      }
    }
  }
}

TEST_F(MotorAdc, AFullScaleInputReadsFullScale) {
  plant::add_fault("disconnected");
  plant::set_supply_v(40.0);  // 4.6 V at the pin of a phase driven high
  test::start_motor_io();
  manip(MOTOR_PWM_MANIP_HIGH, MOTOR_PWM_MANIP_LOW, MOTOR_PWM_MANIP_LOW);
  collect(sim::ticks_from_ms(2));
  EXPECT_EQ(motor_adc_get_last_sample().phase_values[0], 4095);
  EXPECT_EQ(motor_adc_get_last_sample().input_voltage, 4095);
}

TEST_F(MotorAdc, WhileDeliveryIsOffTheLastSampleStays) {
  test::start_motor_io();
  collect(sim::ticks_from_ms(1));
  irq_primask_disable();
  motor_adc_disable_from_isr();
  irq_primask_enable();
  const motor_adc_sample last = motor_adc_get_last_sample();
  collect(sim::ticks_from_ms(5));
  EXPECT_TRUE(g_deliveries.empty());
  const motor_adc_sample still = motor_adc_get_last_sample();
  EXPECT_EQ(still.timestamp, last.timestamp);
  EXPECT_EQ(still.input_voltage, last.input_voltage);

  irq_primask_disable();
  motor_adc_enable_from_isr();
  irq_primask_enable();
  collect(sim::ticks_from_ms(1));
  EXPECT_GE(g_deliveries.size(), 59U);
  EXPECT_GT(motor_adc_get_last_sample().timestamp, last.timestamp);
}

TEST_F(MotorAdc, ReadingTheLastSampleWithInterruptsMaskedHalts) {
  EXPECT_EXIT(
      {
        __disable_irq();
        motor_adc_get_last_sample();
      },
      testing::ExitedWithCode(3), "__get_PRIMASK\\(\\) == 0");
}

TEST_F(MotorAdc, ThePeriodAt75KhzIs133Hnsec) {
  ASSERT_EQ(configSet("mot_pwm_hz", 75000.0F), 0);
  ASSERT_EQ(motor_pwm_init(), 0);
  EXPECT_EQ(motor_adc_sampling_period_hnsec(), 133U);
}

// Conversions by hardware revision: a fixed raw value, then the board's own readings of the supply
// and of the current through a locked rotor against the plant's true values.
struct Revision {
  uint8_t minor;
  float volts_at_1000;
  float amperes_at_1000;
};

class MotorAdcRevision : public MotorAdc, public testing::WithParamInterface<Revision> {};

TEST_P(MotorAdcRevision, ConvertsRawVoltageAndCurrent) {
  const Revision r = GetParam();
  sim::set_hw_minor(r.minor);
  EXPECT_NEAR(motor_adc_convert_input_voltage(1000), r.volts_at_1000, 0.01F * r.volts_at_1000);
  EXPECT_NEAR(motor_adc_convert_input_current(1000), r.amperes_at_1000, 0.01F * r.amperes_at_1000);

  plant::add_fault("locked-rotor");
  test::start_motor_io();
  irq_primask_disable();
  motor_pwm_set_step_from_isr(&COMMUTATION_TABLE_FORWARD[0], motor_pwm_compute_pwm_val(0.2F));
  irq_primask_enable();
  chThdSleep(MS2ST(20));
  collect(sim::ticks_from_ms(10));
  ASSERT_FALSE(g_deliveries.empty());
  double volts = 0, amperes = 0, true_volts = 0, true_amperes = 0;
  for (const Delivery& d : g_deliveries) {
    volts += motor_adc_convert_input_voltage(d.sample.input_voltage);
    amperes += motor_adc_convert_input_current(d.sample.input_current);
    true_volts += d.true_vbus;
    true_amperes += d.true_ibus;
  }
  ASSERT_GT(true_amperes / static_cast<double>(g_deliveries.size()), 0.5);  // a current the test can see
  EXPECT_NEAR(volts, true_volts, 0.01 * true_volts);
  // Within 3 %, and a quarter of a code on average where a code is a large share of the current.
  const double n = static_cast<double>(g_deliveries.size());
  EXPECT_NEAR(amperes, true_amperes, 0.03 * true_amperes + n * motor_adc_convert_input_current(1) / 4);
}

INSTANTIATE_TEST_SUITE_P(, MotorAdcRevision,
                         testing::Values(Revision{0, 7.003F, 16.11F}, Revision{1, 7.003F, 16.11F}, Revision{2, 7.003F, 80.57F},
                                         Revision{3, 27.66F, 201.4F}),
                         [](const testing::TestParamInfo<Revision>& info) { return "minor" + std::to_string(info.param.minor); });

}  // namespace
