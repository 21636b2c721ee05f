// PWM power stage. TIM1 drives the bridge: a positive phase runs in PWM mode 1 (high side on while
// the counter is below the compare value), the negative phase in PWM mode 2 with the same compare
// value, so the two are exact complements; a floating phase has both outputs off. TIM2 counts in
// lock-step and starts the ADC sequence at its channel-2 compare value in every period.
#include "motor/realtime/pwm.h"

#include <cmath>

#include "motor/realtime/adc.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/timer.h"
#include "platform/kernel.h"
#include "platform/pwm_timers.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

CONFIG_PARAM_INT("mot_pwm_hz", 60000, 20000, 75000);
CONFIG_PARAM_INT("mot_pwm_dt_ns", 600, 400, 800);

// Each step swaps one driven phase with the floating one and keeps the other, wrapping from the
// last step to the first. The zero-cross code also relies on the order, taking the floating
// phase's back-EMF to rise in odd steps.
const motor_pwm_commutation_step COMMUTATION_TABLE_FORWARD[MOTOR_NUM_COMMUTATION_STEPS] = {
    {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1},
};

// The forward table read backwards: entry i equals forward entry 5 - i. motor_rtctl.cpp converts a
// detected forward step index to a reverse one with that formula, so change both tables together.
const motor_pwm_commutation_step COMMUTATION_TABLE_REVERSE[MOTOR_NUM_COMMUTATION_STEPS] = {
    {2, 0, 1}, {2, 1, 0}, {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2},
};

namespace {

using std::isfinite;

constexpr uint32_t PWM_TIMER_FREQUENCY = 72000000;
constexpr unsigned MOTOR_PWM_MIN_FREQUENCY = 20000;
constexpr unsigned MOTOR_PWM_MAX_FREQUENCY = 75000;
// TIM1's dead-time byte counts single timer ticks up to 127; larger values use a coarser encoding,
// so a plain tick count could not be written there.
constexpr unsigned MAX_LINEAR_DEAD_TIME_TICKS = 127;
constexpr float MANIP_HIGH_DUTY_CYCLE = 0.80F;

constexpr int BEEP_MIN_FREQUENCY = 100;
constexpr int BEEP_MAX_FREQUENCY = 5000;
constexpr int BEEP_MIN_DURATION_MSEC = 1;
constexpr int BEEP_MAX_DURATION_MSEC = 100;
constexpr float BEEP_ACTIVE_FRACTION = 0.01F;
constexpr int ACTIVE_USEC_MAX = 20;

// The counter's last value, so a period is _pwm_top + 1 ticks. Zero means not yet initialised,
// which motor_pwm_init asserts.
uint16_t _pwm_top;
uint16_t _pwm_half_top;
uint16_t _pwm_min;
uint16_t _adc_advance_ticks;
uint16_t _adc_blanking_ticks;
uint16_t _adc_sample_duration_ticks;
unsigned _phase_sel;  // rotates the beep's high phase from one beep to the next

// Single precision, as the timing limits were derived; the caller truncates.
float nanosec_to_ticks(float nanosec) { return (nanosec / 1e9F) / (1.0F / static_cast<float>(PWM_TIMER_FREQUENCY)); }

void phase_set_floating_i(int phase) {
  tim1_enable_outputs(static_cast<unsigned>(phase), false);
  tim1_set_mode(static_cast<unsigned>(phase), PwmMode::frozen);
}

// The compare value goes in before the outputs are enabled, so the phase does not start on its
// previous on-time. Callers mask interrupts around it.
void phase_set_positive_i(int phase, int pwm_val) {
  tim1_set_compare(static_cast<unsigned>(phase), static_cast<uint16_t>(pwm_val));
  tim1_set_mode(static_cast<unsigned>(phase), PwmMode::pwm1);
  tim1_enable_outputs(static_cast<unsigned>(phase), true);
}

void phase_reset_all_i() {
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    phase_set_floating_i(phase);
    tim1_set_compare(static_cast<unsigned>(phase), _pwm_half_top);
  }
  tim1_generate_commutation();
}

// Places the ADC window inside the on-time pwm_val of the positive phase: centred in it if possible,
// never earlier than the blanking after the edge at counter 0, always ending by the edge at pwm_val.
[[gnu::always_inline]] inline void adjust_adc_sync(int pwm_val) {
  // Despite its name this is the latest permitted trigger point: one tick later and the sample
  // window would run past the edge at pwm_val.
  const int min_advance = pwm_val - _adc_sample_duration_ticks;
  OS_ASSERT(min_advance >= 1);
  // For illustration, take 20 ticks of advance, 100 of blanking and 50 of sampling. An on-time of
  // 600 triggers at 280; 200 gives 80, raised to 100; 145 gives 52, raised to 100, then cut to 95,
  // because the end limit wins over the blanking.
  int adc_sync = pwm_val / 2 - _adc_advance_ticks;
  if (adc_sync < _adc_blanking_ticks) adc_sync = _adc_blanking_ticks;
  tim2_set_compare2(static_cast<uint16_t>(min_advance < adc_sync ? min_advance : adc_sync));
}

void adjust_adc_sync_default() { adjust_adc_sync(_pwm_half_top); }

// Shortens the blanking when the minimum on-time cannot hold it together with the sample window.
void reduce_blanking_to_fit() {
  // The parts are truncated separately, so apart from float rounding they fit unless _pwm_min was
  // capped at half the period. The sample window keeps its length and the blanking gives way.
  if (static_cast<int>(_adc_blanking_ticks + _adc_sample_duration_ticks) <= static_cast<int>(_pwm_min)) return;
  const uint16_t old_blanking = _adc_blanking_ticks;
  const int new_blanking = static_cast<int>(_pwm_min) - static_cast<int>(_adc_sample_duration_ticks);
  OS_ASSERT(new_blanking <= static_cast<int>(old_blanking));
  if (new_blanking <= 0) {
    OS_ASSERT(!"Zero ADC blanking");
    return;
  }
  _adc_blanking_ticks = static_cast<uint16_t>(new_blanking);
  printf("Motor: ADC blanking reduced from %u to %u ticks due to PWM frequency being too high\n", static_cast<unsigned>(old_blanking),
         static_cast<unsigned>(_adc_blanking_ticks));
}

// Needs _pwm_top and _pwm_half_top already set. Dead time is added to the blanking because it
// delays the real switching edge after the counter's.
void compute_timing(float dead_time_ns) {
  const float pwm_min_ticks_float =
      nanosec_to_ticks(static_cast<float>(MOTOR_ADC_SAMPLE_WINDOW_NANOSEC + MOTOR_ADC_MIN_BLANKING_TIME_NANOSEC) + dead_time_ns);
  OS_ASSERT(pwm_min_ticks_float >= 0);
  _pwm_min = static_cast<uint16_t>(pwm_min_ticks_float);
  // The cap keeps the range for negative duty cycles valid: motor_pwm_compute_pwm_val uses
  // _pwm_min as a floor there and asserts a result no higher than half.
  if (_pwm_min > _pwm_half_top) {
    printf("Motor: Forcing PWM min = half = %u\n", static_cast<unsigned>(_pwm_half_top));
    _pwm_min = _pwm_half_top;
  }

  const float adc_trigger_advance_ticks_float = nanosec_to_ticks(static_cast<float>(MOTOR_ADC_SYNC_ADVANCE_NANOSEC));
  OS_ASSERT(adc_trigger_advance_ticks_float >= 0);
  OS_ASSERT(adc_trigger_advance_ticks_float < (_pwm_top * 0.4f));
  _adc_advance_ticks = static_cast<uint16_t>(adc_trigger_advance_ticks_float);

  _adc_blanking_ticks = static_cast<uint16_t>(nanosec_to_ticks(static_cast<float>(MOTOR_ADC_MIN_BLANKING_TIME_NANOSEC) + dead_time_ns));
  _adc_sample_duration_ticks = static_cast<uint16_t>(nanosec_to_ticks(static_cast<float>(MOTOR_ADC_SAMPLE_WINDOW_NANOSEC)));
  reduce_blanking_to_fit();

  printf("Motor: PWM range [%u; %u], ADC: advance %u ticks, blanking %u ticks, sample %u ticks\n", static_cast<unsigned>(_pwm_min),
         static_cast<unsigned>(_pwm_top), static_cast<unsigned>(_adc_advance_ticks), static_cast<unsigned>(_adc_blanking_ticks),
         static_cast<unsigned>(_adc_sample_duration_ticks));
}

void init_timers(float dead_time_ns) {
  ASSERT_ALWAYS(_pwm_top > 0);
  chSysDisable();
  pwm_timers_enable_and_reset();
  pwm_timers_configure(_pwm_top);
  chSysEnable();

  const float pwm_dead_time = dead_time_ns * 1e-9F;
  OS_ASSERT(isfinite(pwm_dead_time) && (pwm_dead_time > 0));
  // The default 600 ns is 43.2 ticks, truncated to 43; the configured maximum of 800 ns gives 57,
  // well under the linear limit.
  const float pwm_dead_time_ticks_float = pwm_dead_time / (1.0F / static_cast<float>(PWM_TIMER_FREQUENCY));
  OS_ASSERT(pwm_dead_time_ticks_float > 0);
  OS_ASSERT(pwm_dead_time_ticks_float < (_pwm_top * 0.2f));
  const auto dead_time_ticks = static_cast<unsigned>(pwm_dead_time_ticks_float);
  if (dead_time_ticks > MAX_LINEAR_DEAD_TIME_TICKS) OS_ASSERT(0);
  printf("Motor: PWM dead time %u ticks\n", dead_time_ticks);
  tim1_set_dead_time(static_cast<uint8_t>(dead_time_ticks));

  tim2_set_compare2(_pwm_half_top);
  pwm_timers_generate_update();
}

// Starts both counters in the same clock, then links them so that an update of TIM1 restarts TIM2.
void start_timers_synchronously() {
  irq_primask_disable();
  ASSERT_ALWAYS(!tim1_running() && !tim2_running());
  // TIM2 is never started directly: in trigger mode it starts on TIM1's enable signal, which the
  // assertion after tim1_start confirms. Reset mode would not start a stopped counter, so the
  // switch to it has to come afterwards.
  tim1_set_trigger_output(Tim1TriggerOutput::enable);
  tim2_set_slave_mode(Tim2SlaveMode::trigger);
  tim1_start();
  ASSERT_ALWAYS(tim1_running() && tim2_running());
  tim1_set_trigger_output(Tim1TriggerOutput::reset);
  tim2_set_slave_mode(Tim2SlaveMode::reset);
  irq_primask_enable();
}

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

// Returns -1 for a frequency out of range before changing any state. It must succeed at most once,
// since a second call finds _pwm_top set and asserts.
int motor_pwm_init() {
  const float dead_time_ns = configGet("mot_pwm_dt_ns");
  const auto frequency = static_cast<unsigned>(configGet("mot_pwm_hz"));
  ASSERT_ALWAYS(_pwm_top == 0);
  if (frequency < MOTOR_PWM_MIN_FREQUENCY || frequency > MOTOR_PWM_MAX_FREQUENCY) return -1;

  // 60000 Hz gives 1200 steps, a top of 1199 and a half of 600. The division truncates, so 70000
  // Hz gives 1028 steps and really runs at about 70039 Hz.
  const unsigned steps = PWM_TIMER_FREQUENCY / frequency;
  _pwm_top = static_cast<uint16_t>(steps - 1);
  _pwm_half_top = static_cast<uint16_t>(steps / 2);
  printf("Motor: PWM freq: %f; Effective steps: %i; ADC period: %u usec\n",
         static_cast<double>(static_cast<float>(PWM_TIMER_FREQUENCY) / static_cast<float>(steps)), static_cast<int>(steps / 2),
         static_cast<unsigned>(motor_adc_sampling_period_hnsec() / HNSEC_PER_USEC));

  compute_timing(dead_time_ns);
  init_timers(dead_time_ns);
  start_timers_synchronously();
  motor_pwm_set_freewheeling();
  return 0;
}

uint16_t motor_pwm_top() { return _pwm_top; }

// Maps a signed duty cycle to the positive phase's compare value; as the negative phase is its
// complement, half the period means zero mean voltage. With a top of 1199, 0 gives 601, 0.5 gives
// 1200 - 300 = 900 (75% on-time, so 50% net voltage) and 1 gives 1200, on for the whole period.
int motor_pwm_compute_pwm_val(float duty_cycle) {
  const float abs_duty_cycle = std::fabs(duty_cycle);
  const unsigned int_duty_cycle = abs_duty_cycle > 0.999F ? _pwm_top : static_cast<unsigned>(static_cast<float>(_pwm_top) * abs_duty_cycle);
  const unsigned remainder = (_pwm_top - int_duty_cycle) / 2U;
  int output = 0;
  if (duty_cycle >= 0) {
    output = static_cast<int>(_pwm_top + 1U - remainder);
    OS_ASSERT(output > _pwm_half_top);
    OS_ASSERT(output <= (_pwm_top + 1));
  } else {
    // The floor leaves room for the ADC window in the on-time, so strongly negative duty cycles
    // saturate at _pwm_min: -0.5 gives 300 with a top of 1199, or _pwm_min if that is larger.
    output = static_cast<int>(remainder > _pwm_min ? remainder : _pwm_min);
    OS_ASSERT(output <= _pwm_half_top);
  }
  return output;
}

// The ADC trigger moves with every step because it depends on the on-time. pwm_val must exceed the
// sample window, which results of motor_pwm_compute_pwm_val do.
void motor_pwm_set_step_from_isr(const motor_pwm_commutation_step* step, int pwm_val) {
  tim1_set_step(static_cast<unsigned>(step->positive), static_cast<unsigned>(step->negative), static_cast<uint16_t>(pwm_val));
  adjust_adc_sync(pwm_val);
}

// Unmasks interrupts unconditionally at the end, so do not call it from a section that must stay
// masked. Resetting the ADC trigger to mid-range keeps samples coming for the idle rotation
// detector.
void motor_pwm_set_freewheeling() {
  irq_primask_disable();
  phase_reset_all_i();
  adjust_adc_sync_default();
  irq_primask_enable();
}

// Restores the caller's interrupt mask instead of clearing it, as motor_rtctl_emergency calls it
// with interrupts already masked. The ADC trigger stays where it was.
void motor_pwm_emergency() {
  const uint32_t state = irq_primask_save();
  phase_reset_all_i();
  irq_primask_restore(state);
}

// Floats the whole bridge first, then applies the commands one phase at a time, each in its own
// short masked section, so interrupts can run between phases.
void motor_pwm_manip(const motor_pwm_phase_manip command[MOTOR_NUM_PHASES]) {
  irq_primask_disable();
  phase_reset_all_i();
  irq_primask_enable();

  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) {
    irq_primask_disable();
    switch (command[phase]) {
      case MOTOR_PWM_MANIP_HIGH:
        // With a top of 1199, a duty cycle of 0.80 becomes a compare value of 1080, or 90% of the
        // period.
        phase_set_positive_i(phase, motor_pwm_compute_pwm_val(MANIP_HIGH_DUTY_CYCLE));
        break;
      case MOTOR_PWM_MANIP_HALF:
        phase_set_positive_i(phase, _pwm_half_top);
        break;
      case MOTOR_PWM_MANIP_LOW:
        // A compare value of 0 never turns the high side on, so the low side conducts; this
        // differs from floating, where both are off.
        phase_set_positive_i(phase, 0);
        break;
      case MOTOR_PWM_MANIP_FLOATING:
        break;
      case MOTOR_PWM_MANIP_END_:
      default:
        OS_ASSERT(0);
    }
    irq_primask_enable();
  }

  irq_primask_disable();
  adjust_adc_sync_default();
  irq_primask_enable();
}

void motor_pwm_beep(int frequency, int duration_msec) {
  motor_pwm_set_freewheeling();
  frequency = clamp(frequency, BEEP_MIN_FREQUENCY, BEEP_MAX_FREQUENCY);
  duration_msec = clamp(duration_msec, BEEP_MIN_DURATION_MSEC, BEEP_MAX_DURATION_MSEC);

  // At 1000 Hz the half period is 5000 hnsec: 50 active (5 usec) and 4950 idle. At 100 Hz the 1%
  // share would be 500 hnsec, so the cap cuts it to 200 (20 usec) to limit the winding current.
  const int half_period_hnsec = (static_cast<int>(HNSEC_PER_SEC) / frequency) / 2;
  int active_hnsec = static_cast<int>(static_cast<float>(half_period_hnsec) * BEEP_ACTIVE_FRACTION);
  if (active_hnsec > ACTIVE_USEC_MAX * static_cast<int>(HNSEC_PER_USEC)) active_hnsec = ACTIVE_USEC_MAX * static_cast<int>(HNSEC_PER_USEC);
  const int idle_hnsec = half_period_hnsec - active_hnsec;
  const uint64_t end_time = motor_timer_hnsec() + static_cast<uint64_t>(duration_msec) * HNSEC_PER_MSEC;

  const int low_phase_first = static_cast<int>(_phase_sel % MOTOR_NUM_PHASES);
  const int low_phase_second = static_cast<int>((_phase_sel + 1) % MOTOR_NUM_PHASES);
  const int high_phase = static_cast<int>((_phase_sel + 2) % MOTOR_NUM_PHASES);
  // Adding 4 moves each role on by one phase modulo 3, so the high phase runs 2, 0, 1 over
  // successive beeps and the load is spread over the windings.
  _phase_sel += 4;
  OS_ASSERT(low_phase_first != high_phase && low_phase_second != high_phase);

  irq_primask_disable();
  for (int phase = 0; phase < MOTOR_NUM_PHASES; phase++) phase_set_positive_i(phase, 0);
  irq_primask_enable();

  // Each pass is one pulse plus its idle time, a half period in all. The end is checked between
  // passes, so a beep can overrun by up to about one pass.
  while (motor_timer_hnsec() < end_time) {
    chSysSuspend();  // threads and kernel-level interrupts must not stretch the pulse
    irq_primask_disable();
    tim1_set_compare(static_cast<unsigned>(high_phase), _pwm_top);
    irq_primask_enable();
    motor_timer_hndelay(active_hnsec);
    irq_primask_disable();
    tim1_set_compare(static_cast<unsigned>(high_phase), 0);
    irq_primask_enable();
    // Ends the suspension before the long idle delay, so other threads and kernel interrupts wait
    // no longer than the short pulse.
    chSysEnable();
    motor_timer_hndelay(idle_hnsec);
  }

  motor_pwm_set_freewheeling();
}
