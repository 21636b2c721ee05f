// Low-level motor commands of the console.
#include "motor/realtime/motor_debug_cli.h"
#include "vexlo_chibios/util/decimal.h"

#include <cstdlib>
#include <cstring>

#include "motor/realtime/adc.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr int STEP_ARGC = 4;  // "step", duty cycle, positive phase, negative phase

// The phase index a word names (as atoi reads it), or -1 when it names none; checked at the full
// width of the conversion, so that no value wraps into the range.
int phase_index(const char* word) {
  const long value = strtol(word, nullptr, 10);
  return value >= 0 && value < MOTOR_NUM_PHASES ? static_cast<int>(value) : -1;
}

void freewheel() {
  motor_pwm_set_freewheeling();
  printf("Freewheeling\n");
}

void engage_step(const char* const argv[]) {
  const auto duty_cycle = os::decimal::parseFloat(argv[1]);
  // Written so that "nan" is refused as well: it would reach the compare computation otherwise.
  if (!(duty_cycle >= -1.0F && duty_cycle <= 1.0F)) {
    puts("ERROR: Invalid duty cycle");
    return;
  }
  const int positive = phase_index(argv[2]);
  const int negative = phase_index(argv[3]);
  if (positive < 0 || negative < 0) {
    puts("ERROR: Invalid phase index");
    return;
  }
  if (positive == negative) {
    puts("ERROR: Phase polarity collision: pos == neg");
    return;
  }
  const int floating = (0 + 1 + 2) - positive - negative;
  const motor_pwm_commutation_step step{static_cast<int_fast8_t>(positive), static_cast<int_fast8_t>(negative),
                                        static_cast<int_fast8_t>(floating)};

  const int pwm_val = motor_pwm_compute_pwm_val(duty_cycle);
  printf("PWM val: %d, pos: %d, neg: %d, flt: %d\n", pwm_val, positive, negative, floating);
  motor_pwm_set_freewheeling();
  irq_primask_disable();
  motor_pwm_set_step_from_isr(&step, pwm_val);
  irq_primask_enable();
}

motor_pwm_phase_manip arg_to_pwm_manip(const char* arg) {
  switch (arg[0]) {
    case '+':
      return MOTOR_PWM_MANIP_HIGH;
    case '-':
      return MOTOR_PWM_MANIP_LOW;
    case '/':
      return MOTOR_PWM_MANIP_HALF;
    default:
      return MOTOR_PWM_MANIP_FLOATING;
  }
}

// One to three words, one per phase from phase 0; phases without a word float.
void manipulate(int argc, const char* const argv[]) {
  motor_pwm_phase_manip command[MOTOR_NUM_PHASES] = {MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING, MOTOR_PWM_MANIP_FLOATING};
  for (int phase = 0; phase < argc; phase++) command[phase] = arg_to_pwm_manip(argv[phase]);
  printf("Manip %i %i %i\n", static_cast<int>(command[0]), static_cast<int>(command[1]), static_cast<int>(command[2]));
  motor_pwm_manip(command);
}

}  // namespace

void motor_rtctl_execute_cli_command(int argc, const char* argv[]) {
  if (argc < 0 || argv == nullptr) {
    printf("Invalid args\n");
    return;
  }

  const motor_adc_sample sample = motor_adc_get_last_sample();
  printf("ADC raw phases:  %i  %i  %i\n", sample.phase_values[0], sample.phase_values[1], sample.phase_values[2]);
  printf("ADC raw vtg/cur: V=%i  I=%i\n", sample.input_voltage, sample.input_current);

  if (argc == 0) {  // NOLINT(bugprone-branch-clone): no arguments and too many both let the motor freewheel
    freewheel();
  } else if (strcmp(argv[0], "step") == 0) {
    if (argc == STEP_ARGC) {
      engage_step(argv);
    } else {
      printf("Usage: step <dc> <pos> <neg>\n");
    }
  } else if (argc <= MOTOR_NUM_PHASES) {
    manipulate(argc, argv);
  } else {
    freewheel();
  }
}
