// Commutation control of the sensorless drive: open-loop spin-up, commutation at the motor timer's
// deadline, back-EMF zero-cross detection on every ADC sample, the accounting of good and bad
// steps, the automatic stops and the diagnostics.
//
// Everything on the interrupt paths is integer arithmetic; both interrupts run at the same top
// priority and never preempt each other, so they share _state and _diag without locks. The thread
// side copies them under PRIMASK and changes only what the comments at the writers allow.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "motor/realtime/adc.h"
#include "motor/realtime/api.h"
#include "motor/realtime/internal.h"
#include "motor/realtime/irq.h"
#include "motor/realtime/pwm.h"
#include "motor/realtime/timer.h"
#include "platform/kernel.h"
#include "platform/test_pads.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

#define TESTPAD_SET(pin) testpad_write((pin), true)
#define TESTPAD_CLEAR(pin) testpad_write((pin), false)

CONFIG_PARAM_INT("mot_tim_adv_min", 5, 0, 20);
CONFIG_PARAM_INT("mot_tim_adv_max", 15, 0, 29);
CONFIG_PARAM_INT("mot_tim_cp_max", 300, 100, 50000);
CONFIG_PARAM_INT("mot_tim_cp_min", 600, 100, 50000);
CONFIG_PARAM_INT("mot_blank_usec", 40, 10, 300);
CONFIG_PARAM_INT("mot_bemf_win_den", 4, 3, 8);
CONFIG_PARAM_INT("mot_bemf_range", 90, 10, 100);
CONFIG_PARAM_INT("mot_zc_fails_max", 100, 6, 300);
CONFIG_PARAM_INT("mot_comm_per_max", 4000, 1000, 10000);
CONFIG_PARAM_INT("mot_spup_st_cp", 100000, 10000, 300000);
CONFIG_PARAM_INT("mot_spup_to_ms", 5000, 100, 9000);
CONFIG_PARAM_INT("mot_spup_blnk_pm", 100, 1, 300);

namespace {

constexpr unsigned FLAG_ACTIVE = 1;
constexpr unsigned FLAG_SPINUP = 2;
constexpr unsigned FLAG_SYNC_RECOVERY = 4;
constexpr unsigned FLAG_CATCH = 8;  // idle, waiting for the step change of a turning rotor to start on

enum zc_detection_result : uint8_t {
  ZC_NOT_DETECTED = 0,
  ZC_DETECTED = 1,
  ZC_FAILED = 2,
  ZC_DESATURATION = 3,
};

constexpr uint64_t STEP_SWITCHING_DELAY_HNSEC = 10;
constexpr uint32_t MIN_COMM_PERIOD_HNSEC = 1090;
constexpr int INPUT_MEAN_SCALE = 16;

// Advance of a commutation period by an angle in deg64 (64 per step), truncated toward zero. In
// 32 bits: periods stay at or below the spin-up start period (3e6 hnsec at most) and advances
// within 0..30 deg64, so the product stays below 2^31.
constexpr uint32_t TIMING_ADVANCE64(uint32_t comm_period, int degrees) { return comm_period * static_cast<uint32_t>(degrees) / 64; }

struct control_state {
  volatile unsigned flags;
  uint8_t zc_detection_result;  // a zc_detection_result value

  uint64_t blank_time_deadline;
  uint64_t prev_zc_timestamp;
  uint64_t prev_comm_timestamp;
  uint32_t comm_period;
  uint32_t averaged_comm_period;

  int64_t spinup_bemf_integral_positive;
  int64_t spinup_bemf_integral_negative;
  bool spinup_prev_zc_timestamp_set;

  int current_comm_step;
  const motor_pwm_commutation_step* comm_table;

  unsigned immediate_zc_failures;
  unsigned immediate_zc_detects;
  unsigned immediate_desaturations;

  // The fit window, a ring: the oldest sample at zc_bemf_first, the others after it, with the low
  // words of their times (the window never spans 2^31 hnsec), and zc_bemf_sums, the fit's sums over
  // the window with x counted from its oldest sample.
  int zc_bemf_samples[MAX_BEMF_SAMPLES];
  uint32_t zc_bemf_times[MAX_BEMF_SAMPLES];
  int zc_bemf_first;
  bemf_sums zc_bemf_sums;
  int zc_bemf_samples_optimal;
  int zc_bemf_samples_optimal_past_zc;
  int zc_bemf_samples_acquired;
  int zc_bemf_samples_acquired_past_zc;
  bool zc_bemf_seen_before_zc;

  int neutral_voltage;
  // Every sample of an active controller adds to the sums; the thread side takes their mean and
  // clears them. The last means, raw x INPUT_MEAN_SCALE.
  int input_voltage_scaled;
  int input_current_scaled;
  uint32_t input_voltage_sum;
  uint32_t input_current_sum;
  uint32_t input_samples;

  volatile int pwm_val;  // written by the thread with one store, read by the interrupts
  int pwm_val_before_spinup;
  int pwm_val_after_spinup;
  uint64_t spinup_ramp_duration_hnsec;

  uint8_t catch_direction;  // a motor_rtctl_forced_rotation value, in the forward table's terms
  uint64_t catch_deadline;
};

struct precomputed_params {
  int timing_advance_min_deg64;
  int timing_advance_max_deg64;
  uint32_t max_comm_period_for_max_timing_advance;
  uint32_t max_comm_period_for_min_timing_advance;
  int motor_bemf_window_len_denom;
  int bemf_valid_range_pct128;
  unsigned zc_failures_max;
  uint32_t comm_period_max;
  int comm_blank_hnsec;
  uint32_t spinup_start_comm_period;
  uint32_t spinup_timeout;
  uint32_t spinup_blanking_time_permil;
  uint32_t adc_sampling_period;
};

struct diag_info {
  motor_rtctl_diag_counters counters;

  int64_t zc_solution_slope;
  int64_t zc_solution_yintercept;
  int zc_solution_num_samples;
  // The window of the last solution as it lay in its ring: its samples from zc_solution_first on.
  int zc_solution_samples[MAX_BEMF_SAMPLES];
  int zc_solution_first;

  uint64_t started_at;
};

control_state _state;
precomputed_params _params;
diag_info _diag;
bool _initialization_confirmed;

void set_flags(unsigned mask) { _state.flags = _state.flags | mask; }
void clear_flags(unsigned mask) { _state.flags = _state.flags & ~mask; }
bool has_flags(unsigned mask) { return (_state.flags & mask) != 0; }

int config_int(const char* name) { return static_cast<int>(configGet(name)); }

void configure() {
  _params.timing_advance_min_deg64 = config_int("mot_tim_adv_min") * 64 / 60;
  _params.timing_advance_max_deg64 = config_int("mot_tim_adv_max") * 64 / 60;
  _params.max_comm_period_for_max_timing_advance =
      static_cast<uint32_t>(static_cast<uint64_t>(config_int("mot_tim_cp_max")) * HNSEC_PER_USEC);
  _params.max_comm_period_for_min_timing_advance =
      static_cast<uint32_t>(static_cast<uint64_t>(config_int("mot_tim_cp_min")) * HNSEC_PER_USEC);
  _params.motor_bemf_window_len_denom = config_int("mot_bemf_win_den");
  _params.bemf_valid_range_pct128 = config_int("mot_bemf_range") * 128 / 100;
  _params.zc_failures_max = static_cast<unsigned>(config_int("mot_zc_fails_max"));
  _params.comm_period_max = static_cast<uint32_t>(static_cast<uint64_t>(config_int("mot_comm_per_max")) * HNSEC_PER_USEC);
  _params.comm_blank_hnsec = static_cast<int>(static_cast<uint64_t>(config_int("mot_blank_usec")) * HNSEC_PER_USEC);
  _params.spinup_start_comm_period = static_cast<uint32_t>(static_cast<uint64_t>(config_int("mot_spup_st_cp")) * HNSEC_PER_USEC);
  _params.spinup_timeout = static_cast<uint32_t>(static_cast<uint64_t>(config_int("mot_spup_to_ms")) * HNSEC_PER_MSEC);
  _params.spinup_blanking_time_permil = static_cast<uint32_t>(config_int("mot_spup_blnk_pm"));

  if (_params.timing_advance_min_deg64 > _params.timing_advance_max_deg64) {
    _params.timing_advance_min_deg64 = _params.timing_advance_max_deg64;
  }
  if (_params.max_comm_period_for_max_timing_advance > _params.max_comm_period_for_min_timing_advance) {
    _params.max_comm_period_for_max_timing_advance = _params.max_comm_period_for_min_timing_advance;
  }
  if (_params.spinup_start_comm_period < _params.comm_period_max) {
    _params.spinup_start_comm_period = _params.comm_period_max;
  }
  _params.adc_sampling_period = motor_adc_sampling_period_hnsec();

  printf("Motor: RTCTL config: Max comm period: %u usec, BEMF window denom: %i\n",
         static_cast<unsigned>(_params.comm_period_max / HNSEC_PER_USEC), _params.motor_bemf_window_len_denom);
}

// Timing advance in deg64 between the two periods that bound the interpolation.
[[gnu::noinline]] int interpolated_timing_advance_deg64(uint32_t cp) {
  OS_ASSERT(_params.max_comm_period_for_min_timing_advance > _params.max_comm_period_for_max_timing_advance);
  const int tim_delta = _params.timing_advance_max_deg64 - _params.timing_advance_min_deg64;
  OS_ASSERT(tim_delta >= 0);
  // Here cp_for_max < cp < cp_for_min <= 500000 hnsec and the advances are below 32 deg64, so the
  // product and the quotient are non-negative and fit in 32 bits: one hardware division.
  const uint32_t cp_delta = _params.max_comm_period_for_min_timing_advance - _params.max_comm_period_for_max_timing_advance;
  const uint32_t into_range = cp - _params.max_comm_period_for_max_timing_advance;
  const int result = _params.timing_advance_max_deg64 - static_cast<int>(into_range * static_cast<uint32_t>(tim_delta) / cp_delta);
  OS_ASSERT(result >= _params.timing_advance_min_deg64);
  OS_ASSERT(result <= _params.timing_advance_max_deg64);
  return result;
}

// Timing advance in deg64 that a commutation period calls for: the maximum at short periods, the
// minimum at long ones, linear in between.
[[gnu::always_inline]] inline int timing_advance_for_period_deg64(uint32_t cp) {
  if (cp <= _params.max_comm_period_for_max_timing_advance) return _params.timing_advance_max_deg64;
  if (cp >= _params.max_comm_period_for_min_timing_advance) return _params.timing_advance_min_deg64;
  return interpolated_timing_advance_deg64(cp);
}

// The advance in effect with these flags, from the one of the current period: the minimum while
// spinning up or recovering, unless the period is short enough for the maximum.
[[gnu::always_inline]] inline int effective_timing_advance_deg64(int period_advance_deg64, unsigned flags) {
  if ((flags & (FLAG_SPINUP | FLAG_SYNC_RECOVERY)) != 0 && _state.comm_period > _params.max_comm_period_for_max_timing_advance) {
    return _params.timing_advance_min_deg64;
  }
  return period_advance_deg64;
}

[[gnu::always_inline]] inline int get_effective_timing_advance_deg64() {
  return effective_timing_advance_deg64(timing_advance_for_period_deg64(_state.comm_period), _state.flags);
}

// The step after a step of 0..5, without the division of a modulo.
constexpr int next_comm_step(int step) { return step + 1 < MOTOR_NUM_COMMUTATION_STEPS ? step + 1 : 0; }

[[gnu::always_inline]] inline void engage_current_comm_step() {
  OS_ASSERT(_state.comm_table);
  motor_pwm_set_step_from_isr(&_state.comm_table[_state.current_comm_step], _state.pwm_val);
}

void stop_from_isr() {
  _state.flags = 0;
  motor_timer_cancel();
  motor_pwm_set_freewheeling();
}

void register_good_step() {
  if (_state.immediate_zc_failures > 0) {
    _state.immediate_zc_detects++;
    if (_state.immediate_zc_detects > MOTOR_NUM_COMMUTATION_STEPS) _state.immediate_zc_failures = 0;
  }
  if (_state.immediate_desaturations > 0) _state.immediate_desaturations--;
}

// Returns true when the failure streak asks for a stop.
bool register_bad_step() {
  _state.immediate_zc_detects = 0;
  _state.immediate_zc_failures++;
  if (!has_flags(FLAG_SPINUP)) _diag.counters.zc_failures_since_start++;
  return _state.immediate_zc_failures > _params.zc_failures_max;
}

void empty_window() {
  _state.zc_bemf_samples_acquired = 0;
  _state.zc_bemf_sums = bemf_sums{};
}

// Sizes the fit window for the new step: enough samples to span a fraction of the step, with the
// share that lies between the crossing and the (advanced) commutation past the crossing. The
// advance is the one in effect unless the caller has it at hand.
[[gnu::always_inline]] inline void prepare_zc_detector_for_next_step(int advance_deg64 = get_effective_timing_advance_deg64()) {
  empty_window();
  _state.zc_bemf_samples_acquired_past_zc = 0;
  _state.zc_bemf_seen_before_zc = false;

  // The advance is 0 to 30 deg64 and the denominator positive, so unsigned arithmetic gives the
  // same quotients; and (period / sampling period) / denom equals period / (sampling period x
  // denom) for positive integers: one division instead of two.
  const auto adv = static_cast<unsigned>(advance_deg64);
  const auto window_len_denom = static_cast<unsigned>(_params.motor_bemf_window_len_denom);
  const unsigned denom = window_len_denom + (adv * window_len_denom) / 16;
  unsigned optimal = _state.comm_period / (_params.adc_sampling_period * denom) + 2;
  if (optimal > MAX_BEMF_SAMPLES) optimal = MAX_BEMF_SAMPLES;
  _state.zc_bemf_samples_optimal = static_cast<int>(optimal);
  _state.zc_bemf_samples_optimal_past_zc = static_cast<int>((optimal * (32 - adv)) / 64);
}

bool is_bemf_slope_positive() { return (_state.current_comm_step & 1) != 0; }

bool is_past_zc(int bemf) { return is_bemf_slope_positive() ? (bemf > 0) : (bemf < 0); }

void update_neutral_voltage(const motor_adc_sample& sample, const motor_pwm_commutation_step& step) {
  _state.neutral_voltage = (sample.phase_values[step.positive] + sample.phase_values[step.negative]) / 2;
}

void add_input_voltage_current(const motor_adc_sample& sample) {
  _state.input_voltage_sum += static_cast<uint32_t>(sample.input_voltage);
  _state.input_current_sum += static_cast<uint32_t>(sample.input_current);
  _state.input_samples++;
}

static_assert((MAX_BEMF_SAMPLES & (MAX_BEMF_SAMPLES - 1)) == 0, "the window ring wraps with a mask");
constexpr int window_slot(int first, int i) { return (first + i) & (MAX_BEMF_SAMPLES - 1); }

// Keeps the latest zc_bemf_samples_optimal samples; a full window drops its oldest. The sums follow.
void add_bemf_sample(int bemf, uint64_t timestamp) {
  OS_ASSERT(_state.zc_bemf_samples_acquired <= _state.zc_bemf_samples_optimal);
  OS_ASSERT(_state.zc_bemf_samples_optimal > 1);
  int acquired = _state.zc_bemf_samples_acquired;
  int first = _state.zc_bemf_first;
  // A local copy: the stores into the ring below cannot then make the compiler reload it.
  bemf_sums sums = _state.zc_bemf_sums;
  if (acquired == _state.zc_bemf_samples_optimal) {
    const int next = window_slot(first, 1);
    acquired--;
    bemf_sums_drop_oldest(&sums, _state.zc_bemf_samples[first], acquired, _state.zc_bemf_times[next] - _state.zc_bemf_times[first]);
    first = next;
    _state.zc_bemf_first = first;
  }
  const auto time = static_cast<uint32_t>(timestamp);
  const uint32_t x = acquired == 0 ? 0 : time - _state.zc_bemf_times[first];
  // Times only grow, so every sample of the window lies at or after its oldest.
  OS_ASSERT(static_cast<int32_t>(x) >= 0);
  const int slot = window_slot(first, acquired);
  _state.zc_bemf_samples[slot] = bemf;
  _state.zc_bemf_times[slot] = time;
  bemf_sums_add(&sums, x, bemf);
  _state.zc_bemf_sums = sums;
  _state.zc_bemf_samples_acquired = acquired + 1;
}

// The exact sums of a window too wide for the 32-bit ones, from its points.
bemf_wide_sums wide_window_sums(int n) {
  const int first = _state.zc_bemf_first;
  bemf_wide_sums s{};
  for (int i = 0; i < n; i++) {
    const int slot = window_slot(first, i);
    const int64_t x = _state.zc_bemf_times[slot] - _state.zc_bemf_times[first];
    const int64_t y = _state.zc_bemf_samples[slot];
    s.x += x;
    s.y += y;
    s.xy += x * y;
    s.xx += x * x;
  }
  return s;
}

// The window's span: the time from its oldest sample to its newest.
uint32_t window_span(int n) {
  return _state.zc_bemf_times[window_slot(_state.zc_bemf_first, n - 1)] - _state.zc_bemf_times[_state.zc_bemf_first];
}

bool fit_window(int n, uint32_t span, bemf_line* line) {
  if (span < BEMF_NARROW_SPAN) return solve_least_squares(n, _state.zc_bemf_sums, line);
  return solve_least_squares(n, wide_window_sums(n), line);
}

void record_solution(const bemf_line& line) {
  const int n = _state.zc_bemf_samples_acquired;
  _diag.zc_solution_slope = line.slope;
  _diag.zc_solution_yintercept = line.yintercept;
  _diag.zc_solution_num_samples = n;
  // The whole ring in one block copy, instead of the window sample by sample.
  __builtin_memcpy(_diag.zc_solution_samples, _state.zc_bemf_samples, sizeof(_diag.zc_solution_samples));
  _diag.zc_solution_first = _state.zc_bemf_first;
}

// Crossing time from a line fitted through the window, or 0 when the fit gives no usable crossing
// (no line, a flat line, a crossing not after the previous one, or one too far from the samples).
// Out of line, so that the samples that do not fit keep a short path without the fit's registers.
[[gnu::noinline]] uint64_t solve_zc_approximation(uint64_t newest_timestamp) {
  const int n = _state.zc_bemf_samples_acquired;
  const uint32_t span = window_span(n);
  const uint64_t t0 = newest_timestamp - span;

  bemf_line line{};
  if (!fit_window(n, span, &line)) {
    _diag.counters.zc_solution_failures++;
    return 0;
  }
  record_solution(line);

  int32_t x = 0;
  if (!bemf_line_zero(line, &x)) {
    _diag.counters.zc_solution_failures++;
    return 0;
  }
  const uint64_t zc_timestamp = t0 + static_cast<uint64_t>(static_cast<int64_t>(x));

  bool rejected = zc_timestamp <= _state.prev_zc_timestamp;
  if (_state.zc_bemf_samples_acquired_past_zc > 0) {
    // In 32 bits: the sampling period is below 2^14 hnsec at any PWM frequency.
    const uint32_t distance = x < 0 ? 0U - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    rejected = rejected || distance > 2U * static_cast<uint32_t>(n) * _params.adc_sampling_period;
  } else {
    rejected = rejected || x <= 0;
  }
  if (rejected) {
    _diag.counters.zc_solution_failures++;
    return 0;
  }
  return zc_timestamp;
}

// Schedules the commutation half a period after the crossing, less the timing advance.
void handle_detected_zc(uint64_t zc_timestamp) {
  OS_ASSERT(zc_timestamp < _state.prev_zc_timestamp * 10);

  const unsigned flags = _state.flags;  // one read: nothing here changes them
  if ((flags & FLAG_SYNC_RECOVERY) != 0) {
    _state.comm_period = static_cast<uint32_t>(zc_timestamp - _state.prev_zc_timestamp);
    engage_current_comm_step();  // the bridge may be freewheeling
  } else {
    const uint64_t predicted_zc_timestamp = _state.prev_zc_timestamp + _state.comm_period;
    zc_timestamp = (zc_timestamp + predicted_zc_timestamp + 2) / 2;
    _state.comm_period = static_cast<uint32_t>(zc_timestamp - _state.prev_zc_timestamp);
  }

  if (_state.comm_period > _params.comm_period_max) _state.comm_period = _params.comm_period_max;
  _state.prev_zc_timestamp = zc_timestamp;
  _state.zc_detection_result = ZC_DETECTED;
  _state.averaged_comm_period = (_state.averaged_comm_period * 3 + _state.comm_period) / 4;

  // The period is at most comm_period_max here, so the advance is less than half of it.
  const uint32_t advance =
      TIMING_ADVANCE64(_state.comm_period, effective_timing_advance_deg64(timing_advance_for_period_deg64(_state.comm_period), flags));
  const uint32_t delay = _state.comm_period / 2 - advance;
  const int64_t left = motor_timer_set_absolute(zc_timestamp + delay - STEP_SWITCHING_DELAY_HNSEC);
  if (left <= 0) _diag.counters.late_commutations++;
  // Delivery stays on: the rest of the step still counts for the input current.
}

void handle_running_sample(const motor_adc_sample& sample, int bemf, bool past_zc) {
  testpad_write(GPIO_PIN_TEST_A, past_zc);

  if (past_zc && !_state.zc_bemf_seen_before_zc) {
    _diag.counters.bemf_samples_premature_zc++;
    const uint64_t zc_due = _state.prev_zc_timestamp + _state.comm_period - _params.adc_sampling_period / 2;
    if (sample.timestamp >= zc_due) {
      motor_pwm_set_freewheeling();
      _state.zc_detection_result = ZC_DESATURATION;
      _diag.counters.desaturations++;
    }
    return;
  }

  if (!past_zc) {
    _state.zc_bemf_seen_before_zc = true;
    const int threshold = (_state.neutral_voltage * _params.bemf_valid_range_pct128) / 128;
    if (std::abs(bemf) > threshold) {
      _diag.counters.bemf_samples_out_of_range++;
      empty_window();
      _state.zc_bemf_samples_acquired_past_zc = 0;
      return;
    }
  }

  if (_state.zc_bemf_samples_acquired == 1) {
    const int first = _state.zc_bemf_samples[_state.zc_bemf_first];
    const bool continues = is_bemf_slope_positive() ? (first < bemf) : (first > bemf);
    if (!continues) {
      _diag.counters.bemf_wrong_slope++;
      empty_window();
    }
  }

  add_bemf_sample(bemf, sample.timestamp);

  if (past_zc) {
    _state.zc_bemf_samples_acquired_past_zc++;
    if (_state.zc_bemf_samples_acquired_past_zc > _state.zc_bemf_samples_optimal_past_zc) {
      _diag.counters.extra_bemf_samples_past_zc++;
    }
  }

  if (_state.zc_bemf_samples_acquired_past_zc < _state.zc_bemf_samples_optimal_past_zc || _state.zc_bemf_samples_acquired < 2) {
    return;
  }

  const uint64_t zc_timestamp = solve_zc_approximation(sample.timestamp);
  if (zc_timestamp == 0) {
    if (_state.zc_bemf_samples_acquired >= _state.zc_bemf_samples_optimal) {
      motor_pwm_set_freewheeling();
      _state.zc_detection_result = ZC_FAILED;
    }
    return;
  }

  if (zc_timestamp > sample.timestamp + 2ULL * _params.adc_sampling_period) {
    _diag.counters.zc_solution_extrapolation_discarded++;
    return;
  }

  TESTPAD_SET(GPIO_PIN_TEST_ZC);
  handle_detected_zc(zc_timestamp);
  TESTPAD_CLEAR(GPIO_PIN_TEST_ZC);
}

// Spin-up: commutates at once when the back-EMF summed past the crossing catches up with the sum
// before it, i.e. in the middle of the step.
void handle_spinup_sample(const motor_adc_sample& sample, int bemf, bool past_zc) {
  const int magnitude = std::abs(bemf);
  if (past_zc) {
    if (_state.spinup_bemf_integral_positive == 0 && _state.spinup_bemf_integral_negative == 0) {
      if (magnitude > (_state.neutral_voltage * 15) / 16) return;
      _state.spinup_bemf_integral_positive = 1;
      _state.spinup_bemf_integral_negative = 1;
      return;
    }
    _state.spinup_bemf_integral_positive += magnitude;
  } else {
    _state.spinup_bemf_integral_negative += magnitude;
    _state.prev_zc_timestamp = sample.timestamp;
    _state.spinup_prev_zc_timestamp_set = true;
  }

  if (_state.spinup_bemf_integral_positive < 2 || _state.spinup_bemf_integral_positive < _state.spinup_bemf_integral_negative) {
    return;
  }

  if (!_state.spinup_prev_zc_timestamp_set) {
    _state.prev_zc_timestamp = sample.timestamp;
    _state.spinup_prev_zc_timestamp_set = true;
  }

  const uint32_t step_time = static_cast<uint32_t>(sample.timestamp - _state.prev_comm_timestamp);
  _state.comm_period = (step_time + 2 * _state.comm_period) / 3;
  if (_state.comm_period > _params.spinup_start_comm_period) _state.comm_period = _params.spinup_start_comm_period;

  if (_state.averaged_comm_period == 0) {
    _state.averaged_comm_period = _state.comm_period;
  } else {
    _state.averaged_comm_period = (_state.averaged_comm_period * 3 + _state.comm_period) / 4;
  }

  _state.zc_detection_result = ZC_DETECTED;
  motor_timer_set_relative_from_isr(0);
  motor_adc_disable_from_isr();

  if (_state.averaged_comm_period <= _params.comm_period_max) {
    if (_state.pwm_val >= _state.pwm_val_after_spinup) {
      clear_flags(FLAG_SPINUP);
    } else {
      _state.pwm_val = _state.pwm_val + 1;
    }
  }
}

// Re-arms the deadline that ends the new step when no crossing is found in it. The advance is the one
// in effect unless the caller has it at hand.
[[gnu::always_inline]] inline void arm_zero_cross_timeout(int advance_deg64 = get_effective_timing_advance_deg64()) {
  if (has_flags(FLAG_SPINUP)) {
    motor_timer_set_relative_from_isr(_params.spinup_start_comm_period);
    _state.spinup_bemf_integral_positive = 0;
    _state.spinup_bemf_integral_negative = 0;
    _state.spinup_prev_zc_timestamp_set = false;
    return;
  }
  const uint32_t cp = (_state.comm_period > _state.averaged_comm_period) ? _state.comm_period : _state.averaged_comm_period;
  motor_timer_set_relative_from_isr(cp + cp / 4 + TIMING_ADVANCE64(cp, advance_deg64));
}

// Acts on the outcome of the step that just ended; returns true when the motor must stop.
bool finish_step(uint64_t timestamp) {
  // The outcome of nearly every step first, ahead of the jump table of the others.
  if (_state.zc_detection_result == ZC_DETECTED) [[likely]] {
    engage_current_comm_step();
    register_good_step();
    clear_flags(FLAG_SYNC_RECOVERY);
    return false;
  }

  switch (_state.zc_detection_result) {
    case ZC_DESATURATION:
      OS_ASSERT((_state.flags & FLAG_SPINUP) == 0);
      engage_current_comm_step();
      _state.prev_zc_timestamp = timestamp - _state.comm_period / 2;
      set_flags(FLAG_SYNC_RECOVERY);
      _state.immediate_desaturations++;
      return _state.immediate_desaturations >= _params.zc_failures_max;

    case ZC_NOT_DETECTED:
    case ZC_FAILED:
      if (has_flags(FLAG_SPINUP)) {
        engage_current_comm_step();
      } else {
        // Commutate blindly once; after a second miss in a row, let the rotor coast until a
        // crossing is found again.
        if (has_flags(FLAG_SYNC_RECOVERY)) {
          motor_pwm_set_freewheeling();
        } else {
          engage_current_comm_step();
        }
        set_flags(FLAG_SYNC_RECOVERY);
      }
      _state.prev_zc_timestamp = timestamp - _state.comm_period / 2;
      return register_bad_step();

    default:
      OS_ASSERT(0);
      return true;
  }
}

// Spin-up: blank a share of the step, ramp the compare value, and give up after the timeout. Out of
// line, so that the commutations of a running motor keep a short path without its registers.
[[gnu::noinline]] void advance_spinup(uint64_t timestamp) {
  // At most 3e6 hnsec (the spin-up start period) times 300 permil: the product fits in 32 bits.
  const uint64_t spinup_blank = _state.comm_period * _params.spinup_blanking_time_permil / 1000;
  if (_state.blank_time_deadline < timestamp + spinup_blank) _state.blank_time_deadline = timestamp + spinup_blank;

  const uint64_t elapsed = timestamp - _diag.started_at;
  if (elapsed < _state.spinup_ramp_duration_hnsec) {
    _state.immediate_zc_failures = 0;
    const int64_t span = _state.pwm_val_after_spinup - _state.pwm_val_before_spinup;
    const int64_t new_pwm_val = _state.pwm_val_before_spinup +
                                static_cast<int64_t>(udiv_trunc(static_cast<uint64_t>(span) * elapsed, _state.spinup_ramp_duration_hnsec));
    OS_ASSERT(new_pwm_val >= _state.pwm_val_before_spinup);
    OS_ASSERT(new_pwm_val <= _state.pwm_val_after_spinup);
    if (_state.pwm_val < new_pwm_val) _state.pwm_val = static_cast<int>(new_pwm_val);
  } else {
    _state.pwm_val = _state.pwm_val_after_spinup;
  }

  if (timestamp >= _diag.started_at + _params.spinup_timeout) stop_from_isr();
}

// Starts on a rotor that turns by itself, at the step change the forced-rotation detector just saw:
// the rotor has entered the step the change names, so this is a commutation into it without
// advance, its floating phase's crossing half a step ahead. No change in time: back to idle.
void catch_rotor(uint64_t timestamp, motor_rtctl_forced_rotation change) {
  if (change != _state.catch_direction) {
    if (timestamp >= _state.catch_deadline) _state.flags = 0;
    return;
  }
  const motor_forced_rotation_step step = motor_forced_rotation_detector_get_step();
  if (step.period_hnsec > _params.comm_period_max) {
    _state.flags = 0;
    return;
  }
  const bool reverse = _state.catch_direction == MOTOR_RTCTL_FORCED_ROT_REVERSE;
  _state.current_comm_step = reverse ? (MOTOR_NUM_COMMUTATION_STEPS - 1 - step.index) : step.index;
  _state.comm_period = step.period_hnsec;
  _state.averaged_comm_period = step.period_hnsec;
  _state.prev_comm_timestamp = timestamp;
  _state.prev_zc_timestamp = timestamp - step.period_hnsec / 2;
  _diag.started_at = timestamp;
  _state.flags = FLAG_ACTIVE;

  arm_zero_cross_timeout();
  engage_current_comm_step();
  _state.zc_detection_result = ZC_NOT_DETECTED;
  _state.blank_time_deadline = timestamp + static_cast<uint64_t>(_params.comm_blank_hnsec);
  prepare_zc_detector_for_next_step();
}

}  // namespace

// Commutation, at every deadline of the motor timer.
void motor_timer_callback(uint64_t timestamp_hnsec) {
  // One read: the thread side cannot change the flags while an interrupt runs, and this one changes
  // only FLAG_SYNC_RECOVERY (in finish_step) before it returns or stops.
  const unsigned flags = _state.flags;
  if ((flags & FLAG_ACTIVE) == 0) return;

  // The period stays through the commutation: its advance is computed once, the rule of the flags
  // applied at each use.
  const int period_advance_deg64 = timing_advance_for_period_deg64(_state.comm_period);
  arm_zero_cross_timeout(effective_timing_advance_deg64(period_advance_deg64, flags));

  _state.prev_comm_timestamp = timestamp_hnsec;
  _state.current_comm_step = next_comm_step(_state.current_comm_step);

  if (finish_step(timestamp_hnsec)) {
    stop_from_isr();
    return;
  }

  _state.zc_detection_result = ZC_NOT_DETECTED;
  _state.blank_time_deadline = timestamp_hnsec + static_cast<uint64_t>(_params.comm_blank_hnsec);

  prepare_zc_detector_for_next_step(effective_timing_advance_deg64(period_advance_deg64, _state.flags));
  motor_adc_enable_from_isr();

  if ((flags & FLAG_SPINUP) != 0) advance_spinup(timestamp_hnsec);
}

// Zero-cross detection, for every ADC sample.
void motor_adc_sample_callback(const motor_adc_sample* sample) {
  // One read: the thread side cannot change the flags while an interrupt runs.
  const unsigned flags = _state.flags;
  if ((flags & FLAG_ACTIVE) == 0) {
    const motor_rtctl_forced_rotation change = motor_forced_rotation_detector_update_from_adc_callback(COMMUTATION_TABLE_FORWARD, sample);
    if ((flags & FLAG_CATCH) != 0) catch_rotor(sample->timestamp, change);
    return;
  }
  add_input_voltage_current(*sample);
  if (_state.zc_detection_result != ZC_NOT_DETECTED || sample->timestamp < _state.blank_time_deadline) return;

  OS_ASSERT(_state.comm_table);
  const motor_pwm_commutation_step& step = _state.comm_table[_state.current_comm_step];
  update_neutral_voltage(*sample, step);

  const int bemf = sample->phase_values[step.floating] - _state.neutral_voltage;
  const bool past_zc = is_past_zc(bemf);

  if ((flags & FLAG_SPINUP) != 0) {
    handle_spinup_sample(*sample, bemf, past_zc);
  } else {
    handle_running_sample(*sample, bemf, past_zc);
  }
}

int motor_rtctl_init(const motor_rtctl_hardware_info* hw_info) {
  OS_ASSERT(hw_info != NULL);

  const int pwm_res = motor_pwm_init();
  if (pwm_res != 0) return pwm_res;

  motor_timer_init();

  const int adc_res = motor_adc_init(hw_info->current_shunt_resistance);
  if (adc_res != 0) return adc_res;

  motor_forced_rotation_detector_init();
  testpads_init();
  configure();
  motor_rtctl_stop();
  return 0;
}

void motor_rtctl_confirm_initialization() {
  OS_ASSERT(!_initialization_confirmed);
  _initialization_confirmed = true;
}

void motor_rtctl_start(float initial_duty_cycle, float target_duty_cycle, float spinup_ramp_duration, bool reverse,
                       unsigned /* num_prior_attempts */) {
  motor_rtctl_stop();
  if (!_initialization_confirmed) return;
  if (!(initial_duty_cycle > 0.0F && target_duty_cycle > 0.0F)) OS_ASSERT(0);  // a NaN is not above 0 either

  _diag = diag_info{};
  _state = control_state{};
  motor_forced_rotation_detector_reset();

  const motor_adc_sample adc_sample = motor_adc_get_last_sample();
  _state.input_voltage_scaled = adc_sample.input_voltage * INPUT_MEAN_SCALE;
  _state.input_current_scaled = adc_sample.input_current * INPUT_MEAN_SCALE;

  // Keep other threads and kernel interrupts from stretching the sequence below.
  chSysSuspend();
  TESTPAD_SET(GPIO_PIN_TEST_A);

  if (spinup_ramp_duration > 0.0F && initial_duty_cycle < target_duty_cycle) {
    _state.pwm_val_before_spinup = motor_pwm_compute_pwm_val(initial_duty_cycle);
    _state.pwm_val_after_spinup = motor_pwm_compute_pwm_val(target_duty_cycle);
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): the duration is positive here
    _state.spinup_ramp_duration_hnsec = static_cast<uint32_t>(spinup_ramp_duration * static_cast<float>(HNSEC_PER_SEC) + 0.5F);
  } else {
    _state.pwm_val_before_spinup = motor_pwm_compute_pwm_val(target_duty_cycle);
    _state.pwm_val_after_spinup = _state.pwm_val_before_spinup;
    _state.spinup_ramp_duration_hnsec = 0;
  }

  _state.pwm_val = _state.pwm_val_before_spinup;
  _state.comm_table = reverse ? COMMUTATION_TABLE_REVERSE : COMMUTATION_TABLE_FORWARD;
  _state.comm_period = _params.spinup_start_comm_period;
  _state.prev_zc_timestamp = motor_rtctl_timestamp_hnsec() - _state.comm_period / 2;

  // The result first: the ADC callback must ignore samples until the first commutation.
  _state.zc_detection_result = ZC_DETECTED;
  _state.flags = FLAG_ACTIVE | FLAG_SPINUP;

  _diag.started_at = motor_rtctl_timestamp_hnsec();
  motor_timer_set_relative(_state.comm_period / 2);

  TESTPAD_CLEAR(GPIO_PIN_TEST_A);
  chSysEnable();
}

namespace {

// Mean line-to-line back-EMF over a commutation step per its peak, for a sinusoidal back-EMF (3/pi):
// the share of the peak spread of the idle phase voltages a duty cycle must apply to match it.
constexpr float MEAN_PER_PEAK_LINE_EMF = 0.955F;

// How long a catch waits for the next step change, in steps of the rotor.
constexpr uint32_t CATCH_WAIT_STEPS = 3;

}  // namespace

float motor_rtctl_catch(bool reverse) {
  motor_rtctl_stop();
  if (!_initialization_confirmed) return 0.0F;
  const motor_rtctl_forced_rotation wanted = reverse ? MOTOR_RTCTL_FORCED_ROT_REVERSE : MOTOR_RTCTL_FORCED_ROT_FORWARD;
  if (motor_forced_rotation_detector_get_state() != wanted) return 0.0F;

  irq_primask_disable();
  const motor_forced_rotation_step step = motor_forced_rotation_detector_get_step();
  irq_primask_enable();
  const uint64_t now = motor_rtctl_timestamp_hnsec();
  const bool followable = step.period_hnsec <= _params.comm_period_max && step.period_hnsec >= motor_rtctl_get_min_comm_period_hnsec();
  if (!followable || now > step.timestamp + uint64_t{CATCH_WAIT_STEPS} * step.period_hnsec) return 0.0F;

  const motor_adc_sample adc_sample = motor_adc_get_last_sample();
  if (adc_sample.input_voltage <= 0) return 0.0F;
  float duty_cycle = MEAN_PER_PEAK_LINE_EMF * static_cast<float>(step.spread) / static_cast<float>(adc_sample.input_voltage);
  if (duty_cycle > 1.0F) duty_cycle = 1.0F;
  if (!(duty_cycle > 0.0F)) return 0.0F;

  _diag = diag_info{};
  _state = control_state{};
  _state.input_voltage_scaled = adc_sample.input_voltage * INPUT_MEAN_SCALE;
  _state.input_current_scaled = adc_sample.input_current * INPUT_MEAN_SCALE;
  _state.pwm_val = motor_pwm_compute_pwm_val(duty_cycle);
  _state.comm_table = reverse ? COMMUTATION_TABLE_REVERSE : COMMUTATION_TABLE_FORWARD;
  _state.catch_direction = static_cast<uint8_t>(wanted);
  _state.catch_deadline = now + uint64_t{CATCH_WAIT_STEPS} * step.period_hnsec;
  _state.flags = FLAG_CATCH;  // last: the ADC interrupt acts on it at once
  return duty_cycle;
}

float motor_rtctl_get_bemf_ratio(float duty_cycle) {
  irq_primask_disable();
  const int num_samples = _diag.zc_solution_num_samples;
  const int64_t slope = _diag.zc_solution_slope;
  const uint32_t comm_period = _state.comm_period;
  irq_primask_enable();
  const float applied = duty_cycle * static_cast<float>(_state.input_voltage_scaled) / static_cast<float>(INPUT_MEAN_SCALE);
  if (num_samples == 0 || !(applied > 0.0F)) return NAN;
  const float swing = std::fabs(static_cast<float>(slope)) * static_cast<float>(comm_period) / static_cast<float>(LEAST_SQUARES_MULT);
  return swing / applied;
}

void motor_rtctl_stop() {
  // Flags first, so that a deadline firing meanwhile does nothing.
  _state.flags = 0;
  motor_timer_cancel();
  _state.flags = 0;

  // Idle samples feed the forced-rotation detector.
  irq_primask_disable();
  motor_adc_enable_from_isr();
  irq_primask_enable();

  motor_pwm_set_freewheeling();
}

void motor_rtctl_set_duty_cycle(float duty_cycle) { _state.pwm_val = motor_pwm_compute_pwm_val(duty_cycle); }

motor_rtctl_state motor_rtctl_get_state() {
  const unsigned flags = _state.flags;
  if ((flags & FLAG_ACTIVE) == 0) return ((flags & FLAG_CATCH) != 0) ? MOTOR_RTCTL_STATE_STARTING : MOTOR_RTCTL_STATE_IDLE;
  if ((flags & FLAG_SPINUP) != 0) return MOTOR_RTCTL_STATE_STARTING;
  return MOTOR_RTCTL_STATE_RUNNING;
}

bool motor_rtctl_is_zc_found() { return has_flags(FLAG_ACTIVE) && _state.zc_detection_result == ZC_DETECTED; }

void motor_rtctl_beep(int frequency, int duration_msec) {
  if (has_flags(FLAG_ACTIVE)) return;

  irq_primask_disable();
  motor_adc_disable_from_isr();
  irq_primask_enable();

  const tprio_t old_priority = chThdSetPriority(HIGHPRIO);
  motor_pwm_beep(frequency, duration_msec);
  chThdSetPriority(old_priority);

  irq_primask_disable();
  motor_adc_enable_from_isr();
  irq_primask_enable();

  usleep(10000);
}

uint32_t motor_rtctl_get_comm_period_hnsec() {
  if (!has_flags(FLAG_ACTIVE)) return 0;
  return _state.averaged_comm_period;
}

uint64_t motor_rtctl_get_zc_failures_since_start() { return _diag.counters.zc_failures_since_start; }

void motor_rtctl_emergency() {
  const auto irq_state = irq_primask_save();
  motor_pwm_emergency();
  _state.flags = 0;
  motor_timer_cancel();
  irq_primask_restore(irq_state);
}

namespace {

int scaled_mean(uint32_t sum, uint32_t count) { return static_cast<int>((uint64_t{sum} * INPUT_MEAN_SCALE + count / 2) / count); }

// The means of the samples since the last call, raw x INPUT_MEAN_SCALE, into the state.
void take_input_means() {
  irq_primask_disable();
  const uint32_t count = _state.input_samples;
  const uint32_t voltage_sum = _state.input_voltage_sum;
  const uint32_t current_sum = _state.input_current_sum;
  _state.input_voltage_sum = 0;
  _state.input_current_sum = 0;
  _state.input_samples = 0;
  irq_primask_enable();
  if (count == 0) return;
  _state.input_voltage_scaled = scaled_mean(voltage_sum, count);
  _state.input_current_scaled = scaled_mean(current_sum, count);
}

}  // namespace

void motor_rtctl_get_input_voltage_current(float* out_voltage, float* out_current) {
  int scaled_voltage = 0;
  int scaled_current = 0;
  if (motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE) {
    const motor_adc_sample sample = motor_adc_get_last_sample();
    scaled_voltage = sample.input_voltage * INPUT_MEAN_SCALE;
    scaled_current = sample.input_current * INPUT_MEAN_SCALE;
  } else {
    take_input_means();
    scaled_voltage = _state.input_voltage_scaled;
    scaled_current = _state.input_current_scaled;
  }
  // Both conversions are proportional to the raw value.
  const auto scale = static_cast<float>(INPUT_MEAN_SCALE);
  if (out_voltage != nullptr) *out_voltage = motor_adc_convert_input_voltage(scaled_voltage) / scale;
  if (out_current != nullptr) *out_current = motor_adc_convert_input_current(scaled_current) / scale;
}

uint32_t motor_rtctl_get_min_comm_period_hnsec() {
  const uint32_t by_sampling = 8 * motor_adc_sampling_period_hnsec();
  return (by_sampling > MIN_COMM_PERIOD_HNSEC) ? by_sampling : MIN_COMM_PERIOD_HNSEC;
}

uint64_t motor_rtctl_timestamp_hnsec() { return motor_timer_hnsec(); }

motor_rtctl_forced_rotation motor_rtctl_get_forced_rotation_state() { return motor_forced_rotation_detector_get_state(); }

namespace {

constexpr int ALIGNMENT = 25;

// The formatter reads 32 bits for %li on every build.
void print_int(const char* name, int64_t value) { printf("  %-*s %li\n", ALIGNMENT, name, static_cast<long>(static_cast<int32_t>(value))); }

void print_flt(const char* name, float value) { printf("  %-*s %f\n", ALIGNMENT, name, static_cast<double>(value)); }

float from_least_squares_mult(int64_t value) { return static_cast<float>(value) / static_cast<float>(LEAST_SQUARES_MULT); }

void print_state(const motor_rtctl_debug_info& info) {
  printf("Motor RTCTL state\n");
  print_int("comm period", static_cast<int64_t>(info.comm_period_hnsec / HNSEC_PER_USEC));
  print_int("flags", info.flags);
  print_int("neutral voltage", info.neutral_voltage);
  print_int("input voltage", info.input_voltage);
  print_int("input current", info.input_current);
  print_int("pwm val", info.pwm_val);
  print_int("bemf opt", info.bemf_samples_optimal);
  print_int("bemf opt past zc", info.bemf_samples_optimal_past_zc);
  print_int("timing adv deg", (info.timing_advance_deg64 + 1) * 60 / 64);
}

void print_diag(const motor_rtctl_debug_info& info) {
  printf("Motor RTCTL diag\n");
  print_int("zc failures", info.counters.zc_failures_since_start);
  print_int("desaturations", info.counters.desaturations);
  print_int("late commutations", info.counters.late_commutations);
  print_int("bemf out of range", info.counters.bemf_samples_out_of_range);
  print_int("bemf premature zc", info.counters.bemf_samples_premature_zc);
  print_int("bemf extra past zc", info.counters.extra_bemf_samples_past_zc);
  print_int("bemf wrong slope", info.counters.bemf_wrong_slope);
  print_int("zc sol failures", info.counters.zc_solution_failures);
  print_int("zc sol extrpl disc", info.counters.zc_solution_extrapolation_discarded);
  print_int("zc sol num samples", info.zc_solution_num_samples);
  print_flt("zc sol slope", from_least_squares_mult(info.zc_solution_slope));
  print_flt("zc sol yintercept", from_least_squares_mult(info.zc_solution_yintercept));
}

void print_solution(const motor_rtctl_debug_info& info) {
  if (info.zc_solution_num_samples <= 0) return;
  printf("Motor ZC solution data\n");
  printf("  zc samples   ");
  for (int i = 0; i < info.zc_solution_num_samples; i++) printf("%-5i ", info.zc_solution_samples[i]);
  printf("\n");
  printf("  zc fitted    ");
  for (int i = 0; i < info.zc_solution_num_samples; i++) {
    const int64_t fitted = (info.zc_solution_slope * i * info.adc_sampling_period_hnsec + info.zc_solution_yintercept) / LEAST_SQUARES_MULT;
    printf("%-5i ", static_cast<int>(fitted));
  }
  printf("\n");
}

// The mean of the samples summed so far, or the last mean when there are none, in raw units.
int raw_input_mean(uint32_t sum, uint32_t count, int last_scaled) {
  return (count > 0 ? scaled_mean(sum, count) : last_scaled) / INPUT_MEAN_SCALE;
}

void copy_state(const control_state& state, motor_rtctl_debug_info* out) {
  out->comm_period_hnsec = state.comm_period;
  out->flags = state.flags;
  out->neutral_voltage = state.neutral_voltage;
  out->input_voltage = raw_input_mean(state.input_voltage_sum, state.input_samples, state.input_voltage_scaled);
  out->input_current = raw_input_mean(state.input_current_sum, state.input_samples, state.input_current_scaled);
  out->pwm_val = state.pwm_val;
  out->bemf_samples_optimal = state.zc_bemf_samples_optimal;
  out->bemf_samples_optimal_past_zc = state.zc_bemf_samples_optimal_past_zc;
}

void copy_diag(const diag_info& diag, motor_rtctl_debug_info* out) {
  out->counters = diag.counters;
  out->zc_solution_slope = diag.zc_solution_slope;
  out->zc_solution_yintercept = diag.zc_solution_yintercept;
  out->zc_solution_num_samples = diag.zc_solution_num_samples;
  for (int i = 0; i < diag.zc_solution_num_samples; i++) {
    out->zc_solution_samples[i] = diag.zc_solution_samples[window_slot(diag.zc_solution_first, i)];
  }
}

static_assert(MOTOR_RTCTL_DEBUG_MAX_SAMPLES == MAX_BEMF_SAMPLES);

}  // namespace

void motor_rtctl_get_debug_info(motor_rtctl_debug_info* out) {
  *out = motor_rtctl_debug_info{};
  out->adc_sampling_period_hnsec = _params.adc_sampling_period;

  irq_primask_disable();
  const control_state state_copy = _state;
  irq_primask_enable();
  copy_state(state_copy, out);

  irq_primask_disable();
  out->timing_advance_deg64 = get_effective_timing_advance_deg64();
  irq_primask_enable();

  irq_primask_disable();
  const diag_info diag_copy = _diag;
  irq_primask_enable();
  copy_diag(diag_copy, out);
}

void motor_rtctl_print_debug_report(const motor_rtctl_debug_info& info) {
  print_state(info);
  print_diag(info);
  print_solution(info);
}

void motor_rtctl_print_debug_info() {
  motor_rtctl_debug_info info;
  motor_rtctl_get_debug_info(&info);
  motor_rtctl_print_debug_report(info);
}
