// Self-tests of the power stage and of the motor connection, run with the motor stopped: each
// half-bridge must pull its phase low and high, no phase may conduct into the others in a way that
// points to a fault, and a connected motor's windings must tie the phases together.
#include <cstdlib>

#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/pwm.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr unsigned INITIAL_DELAY_MS = 300;
constexpr unsigned SAMPLE_DELAY_MS = 10;
constexpr int ANALOG_TOLERANCE_PERCENT = 5;
constexpr int ADC_MAX = (1 << MOTOR_ADC_RESOLUTION) - 1;
constexpr int THRESHOLD = (1 << MOTOR_ADC_RESOLUTION) * ANALOG_TOLERANCE_PERCENT / 100;

void sleep_ms(unsigned ms) { usleep(ms * 1000); }

// Drives one phase high (or low) with the others floating.
void drive_one_phase(int phase, motor_pwm_phase_manip level) {
  motor_pwm_phase_manip manip_cmd[MOTOR_NUM_PHASES] = {MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING};
  manip_cmd[phase] = level;
  motor_pwm_manip(manip_cmd);
}

void drive_all_phases(motor_pwm_phase_manip level) {
  const motor_pwm_phase_manip manip_cmd[MOTOR_NUM_PHASES] = {level, level, level};
  motor_pwm_manip(manip_cmd);
}

int test_one_phase(int phase, bool level) {
  OS_ASSERT(phase >= 0 && phase < MOTOR_NUM_PHASES);
  drive_one_phase(phase, level ? MOTOR_PWM_MANIP_HIGH : MOTOR_PWM_MANIP_LOW);
  sleep_ms(SAMPLE_DELAY_MS);
  const int value = motor_adc_get_last_sample().phase_values[phase];
  drive_all_phases(MOTOR_PWM_MANIP_FLOATING);
  return value;
}

int compare_ints(const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); }

int median_of_three(const int values[MOTOR_NUM_PHASES]) {
  int sorted[MOTOR_NUM_PHASES] = {values[0], values[1], values[2]};
  qsort(sorted, MOTOR_NUM_PHASES, sizeof(sorted[0]), compare_ints);
  return sorted[1];
}

// Every half-bridge must pull its phase below and above the threshold, and the high levels must
// agree with each other. Returns the number of failures.
int test_power_stage() {
  printf("Motor: Power stage test...\n");
  motor_pwm_set_freewheeling();

  int num_failures = 0;
  int high_samples[MOTOR_NUM_PHASES] = {};
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    const int low = test_one_phase(phase, false);
    if (low > THRESHOLD) {
      printf("Motor: Selftest FAILURE at phase %i: low sample %i is above threshold %i\n", phase, low, THRESHOLD);
      num_failures++;
    }
    const int high = test_one_phase(phase, true);
    high_samples[phase] = high;
    if (high < THRESHOLD) {
      printf("Motor: Selftest FAILURE at phase %i: high sample %i is below threshold %i\n", phase, high, THRESHOLD);
      num_failures++;
    }
    printf("Motor: Selftest phase %i: low %i, high %i\n", phase, low, high);
  }

  const int median = median_of_three(high_samples);
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    if (std::abs(high_samples[phase] - median) > THRESHOLD) {
      printf("Motor: Selftest FAILURE at phase %i: sample %i is far from median %i\n", phase, high_samples[phase], median);
      num_failures++;
    }
  }

  motor_pwm_set_freewheeling();
  return num_failures;
}

// A phase driven high conducts into the others when it reads at most twice their sum. All three
// conducting means a motor is connected; none means no motor. Returns 0, or the number of phases
// that conduct when only some do.
int test_cross_phase_conductivity() {
  printf("Motor: Cross phase test...\n");
  int num_detects = 0;
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    motor_pwm_set_freewheeling();
    sleep_ms(SAMPLE_DELAY_MS);
    drive_one_phase(phase, MOTOR_PWM_MANIP_HIGH);
    sleep_ms(SAMPLE_DELAY_MS);
    motor_pwm_set_freewheeling();
    const motor_adc_sample sample = motor_adc_get_last_sample();

    const int low_first = (phase + 1) % MOTOR_NUM_PHASES;
    const int low_second = (phase + 2) % MOTOR_NUM_PHASES;
    OS_ASSERT((low_first != phase) && (low_second != phase) && (low_first != low_second));

    const int* const v = sample.phase_values;
    if (v[phase] <= 2 * (v[low_first] + v[low_second])) {
      num_detects++;
      printf("Motor: Phase %i cross conductivity: %i %i %i\n", phase, v[0], v[1], v[2]);
    }
  }
  motor_pwm_set_freewheeling();

  if (num_detects == MOTOR_NUM_PHASES) {
    printf("Motor: All phases are shorted, assuming the motor is connected\n");
    return 0;
  }
  return num_detects;
}

// Reports the raw input voltage and current with the bridge at half duty; never fails.
void test_sensors() {
  printf("Motor: Sensors test...\n");
  drive_all_phases(MOTOR_PWM_MANIP_HALF);
  sleep_ms(INITIAL_DELAY_MS);
  const motor_adc_sample sample = motor_adc_get_last_sample();
  motor_pwm_set_freewheeling();

  const bool voltage_valid = sample.input_voltage > 0 && sample.input_voltage < ADC_MAX;
  const bool current_valid = sample.input_current > 0 && sample.input_current < ADC_MAX;
  if (!voltage_valid || !current_valid) {
    printf("Motor: Invalid sensor readings but I will ignore!: raw input voltage %i, raw input current %i\n", sample.input_voltage,
           sample.input_current);
  }
  printf("Motor: Raw input voltage %i, raw input current %i\n", sample.input_voltage, sample.input_current);
}

}  // namespace

int motor_rtctl_test_hardware() {
  if (motor_rtctl_get_state() != MOTOR_RTCTL_STATE_IDLE) return -1;

  motor_pwm_set_freewheeling();
  sleep_ms(INITIAL_DELAY_MS);

  const int power_stage_failures = test_power_stage();
  if (power_stage_failures > 0) return power_stage_failures;

  const int cross_phase_detects = test_cross_phase_conductivity();
  if (cross_phase_detects > 0) return cross_phase_detects;

  test_sensors();
  return 0;
}

int motor_rtctl_test_motor() {
  if (motor_rtctl_get_state() != MOTOR_RTCTL_STATE_IDLE) return -1;

  motor_pwm_set_freewheeling();

  // With a motor connected the windings pull the floating phases to the driven one.
  drive_one_phase(0, MOTOR_PWM_MANIP_LOW);
  sleep_ms(SAMPLE_DELAY_MS);
  motor_adc_sample sample = motor_adc_get_last_sample();
  int result = (sample.phase_values[1] > THRESHOLD || sample.phase_values[2] > THRESHOLD) ? 1 : 0;

  drive_one_phase(0, MOTOR_PWM_MANIP_HIGH);
  sleep_ms(SAMPLE_DELAY_MS);
  sample = motor_adc_get_last_sample();
  if (std::abs(sample.phase_values[0] - sample.phase_values[1]) > THRESHOLD) result++;
  if (std::abs(sample.phase_values[0] - sample.phase_values[2]) > THRESHOLD) result++;

  motor_pwm_set_freewheeling();
  return result;
}
