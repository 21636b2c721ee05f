// Motor control thread and interface: setpoints with a time to live, the speed, current and
// rate-of-change limits, restarts after unexpected stops, the blocked state and beeps, on top of
// the interrupt-level commutation control.
#include "motor/motor.h"

#include <cmath>

#include "motor/realtime/api.h"
#include "motor/realtime/timer.h"
#include "motor/rpmctl.h"
#include "platform/kernel.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/mutex.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/watchdog/watchdog.h"

CONFIG_PARAM_FLOAT("mot_v_min", 2.5, 0.5, 10.0);
CONFIG_PARAM_FLOAT("mot_v_spinup", 0.5, 0.01, 10.0);
CONFIG_PARAM_FLOAT("mot_spup_vramp_t", 3.0, 0.0, 10.0);
CONFIG_PARAM_FLOAT("mot_dc_accel", 0.09, 0.001, 0.5);
CONFIG_PARAM_FLOAT("mot_dc_slope", 5.0, 0.1, 20.0);
CONFIG_PARAM_INT("mot_num_poles", 14, 2, 100);
CONFIG_PARAM_INT("ctl_dir", 0, 0, 1);
CONFIG_PARAM_INT("mot_rpm_min", 1000, 50, 5000);
CONFIG_PARAM_FLOAT("mot_i_max", 20.0, 1.0, 60.0);
CONFIG_PARAM_FLOAT("mot_i_max_p", 0.2, 0.01, 2.0);
CONFIG_PARAM_FLOAT("mot_lpf_freq", 20.0, 1.0, 200.0);
CONFIG_PARAM_INT("mot_stop_thres", 7, 1, 100);

using std::isfinite;

namespace {

constexpr unsigned WATCHDOG_TIMEOUT_MS = 10000;
constexpr unsigned IDLE_CONTROL_PERIOD_MS = 10;
constexpr unsigned MIN_CONTROL_PERIOD_MS = 1;
constexpr float MIN_VALID_INPUT_VOLTAGE = 4.0F;
constexpr float MAX_VALID_INPUT_VOLTAGE = 62.0F;
constexpr int MAX_BEEP_DURATION_MS = 1000;
constexpr float CURRENT_OFFSET_TAU_FACTOR = 100.0F;
// The current limiter's ceiling moves by mot_i_max_p x this, per second and per unit of relative
// excess current (relative: the ceiling's logarithm integrates (current - limit) / limit).
constexpr float CURRENT_LIMIT_RATE_PER_GAIN = 100.0F;
// A spin-up that ends "synchronised" with less back-EMF than this share of the applied voltage
// (a freely turning motor shows about two thirds, a rotor that does not turn a few hundredths)
// synchronised on something other than a turning rotor.
constexpr float MIN_BEMF_RATIO = 0.2F;
// The speed controller lowers the duty cycle no faster than by this time constant (seconds): the
// rotor then slows under its own load instead of being braked, which loses the step of a light
// rotor within milliseconds.
constexpr float RPM_DUTY_FALL_TAU_SEC = 0.25F;

struct control_state {
  motor_control_mode mode;
  int limit_mask;
  float dc_actual;
  float dc_openloop_setpoint;
  unsigned rpm_setpoint;
  int setpoint_ttl_ms;
  uint32_t setpoint_ttl_carry_hnsec;  // time run down but not yet a whole millisecond
  int num_unexpected_stops;
  float input_voltage;
  float input_current;
  float input_curent_offset;
  float cycle_input_current;    // mean of the last control cycle, zero offset removed, for the limiter
  float current_limit_ceiling;  // highest duty cycle the current limiter allows, 1 when not limiting
  motor_rtctl_state rtctl_state;
  int beep_frequency;
  int beep_duration_msec;
  bool sync_confirmed;  // the running motor's back-EMF fits its speed
  bool catching;        // the start in progress is a catch of a turning rotor
  bool catch_missed;    // it did not come: the next start spins up
};

struct params {
  float dc_min_voltage;
  float dc_spinup_voltage;
  float spinup_voltage_ramp_duration;
  float dc_step_max;
  float dc_slope;
  int poles;
  bool reverse;
  uint32_t comm_period_limit;
  unsigned rpm_max;
  unsigned rpm_min;
  float current_limit;
  float current_limit_p;
  float voltage_current_lowpass_tau;
  int num_unexpected_stops_to_latch;
};

// What the control thread prints after a cycle, once it has released the mutex: the console runs
// at 115200 bit/s, and a report printed under the mutex would hold every caller and the next
// control cycle for tens of milliseconds.
struct cycle_report {
  bool ttl_expired;
  bool false_sync;
  float bemf_ratio;
  bool unexpected_stop;
  int num_unexpected_stops;
  motor_rtctl_debug_info debug_info;
};

class DefaultExpectedStopHandler final : public IStateAwareHandler {
 public:
  void operator()(node::state::State*) override {}
};

control_state _state;
params _params;
cycle_report _cycle_report;  // the control thread's alone
os::Mutex _mutex;
EventSource _setpoint_update_event;
int _watchdog_id = -1;
// Set once motor_init has succeeded. The console starts earlier: until then the entries that
// would drive the bridge or read unloaded parameters answer with their idle result.
bool _initialized = false;

DefaultExpectedStopHandler default_expected_stop_handler;
IStateAwareHandler* current_ttl_expiry_handler = &default_expected_stop_handler;

THD_WORKING_AREA(_wa_control_thread, 1688);

float lowpass(float xold, float xnew, float tau, float dt) { return (dt * xnew + tau * xold) / (dt + tau); }

void load_params() {
  _params.dc_min_voltage = configGet("mot_v_min");
  _params.dc_spinup_voltage = configGet("mot_v_spinup");
  _params.spinup_voltage_ramp_duration = configGet("mot_spup_vramp_t");
  _params.dc_step_max = configGet("mot_dc_accel");
  _params.dc_slope = configGet("mot_dc_slope");
  _params.poles = static_cast<int>(configGet("mot_num_poles"));
  _params.reverse = configGet("ctl_dir") != 0.0F;
  _params.comm_period_limit = motor_rtctl_get_min_comm_period_hnsec();
  _params.rpm_max = comm_period_to_rpm(_params.comm_period_limit);
  _params.rpm_min = static_cast<unsigned>(configGet("mot_rpm_min"));
  _params.current_limit = configGet("mot_i_max");
  _params.current_limit_p = configGet("mot_i_max_p");
  _params.voltage_current_lowpass_tau = 1.0F / configGet("mot_lpf_freq");
  _params.num_unexpected_stops_to_latch = static_cast<int>(configGet("mot_stop_thres"));
}

void stop(bool expected) {
  motor_rtctl_stop();

  _state.rpm_setpoint = 0;
  _state.setpoint_ttl_ms = 0;
  _state.limit_mask = 0;
  _state.dc_actual = 0.0F;
  _state.dc_openloop_setpoint = 0.0F;
  _state.current_limit_ceiling = 1.0F;
  _state.rtctl_state = motor_rtctl_get_state();

  if (expected) {
    if (current_ttl_expiry_handler != nullptr) (*current_ttl_expiry_handler)(current_ttl_expiry_handler->state);
    _state.num_unexpected_stops = 0;
  } else {
    _state.num_unexpected_stops++;
  }

  rpmctl_reset();
}

// The report is printed after the cycle (print_cycle_report).
void handle_unexpected_stop() {
  stop(false);
  _cycle_report.unexpected_stop = true;
  _cycle_report.num_unexpected_stops = _state.num_unexpected_stops;
  motor_rtctl_get_debug_info(&_cycle_report.debug_info);
}

// Without the mutex.
void print_cycle_report() {
  if (_cycle_report.ttl_expired) printf("Motor: Setpoint TTL expired, stop\n");
  if (_cycle_report.false_sync) {
    printf("Motor: False synchronisation (back-EMF %f of the applied voltage), rotor locked?\n",
           static_cast<double>(_cycle_report.bemf_ratio));
  }
  if (_cycle_report.unexpected_stop) {
    printf("Motor: Unexpected stop [%i of %i], below is some debug info\n", _cycle_report.num_unexpected_stops,
           _params.num_unexpected_stops_to_latch);
    motor_rtctl_print_debug_report(_cycle_report.debug_info);
    chThdSleep(MS2ST(10));
  }
  _cycle_report.ttl_expired = false;
  _cycle_report.false_sync = false;
  _cycle_report.unexpected_stop = false;
}

float min_duty_cycle() { return _params.dc_min_voltage / _state.input_voltage; }

// One control cycle per commutation step at speed, within 1 to 10 ms.
unsigned control_period_ms(uint32_t comm_period) {
  if (comm_period == 0) return IDLE_CONTROL_PERIOD_MS;
  unsigned period_ms = static_cast<unsigned>(comm_period / HNSEC_PER_MSEC);
  if (period_ms < MIN_CONTROL_PERIOD_MS) period_ms = MIN_CONTROL_PERIOD_MS;
  if (period_ms > IDLE_CONTROL_PERIOD_MS) period_ms = IDLE_CONTROL_PERIOD_MS;
  return period_ms;
}

void update_filters(float dt) {
  float voltage = 0.0F;
  float current = 0.0F;
  motor_rtctl_get_input_voltage_current(&voltage, &current);

  const float tau = _params.voltage_current_lowpass_tau;
  if (motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE) {
    // The motor is off: whatever the sensor reads now is its zero offset.
    _state.input_curent_offset = lowpass(_state.input_curent_offset, current, CURRENT_OFFSET_TAU_FACTOR * tau, dt);
  }
  _state.input_voltage = lowpass(_state.input_voltage, voltage, tau, dt);
  _state.cycle_input_current = current - _state.input_curent_offset;
  _state.input_current = lowpass(_state.input_current, _state.cycle_input_current, tau, dt);
}

// The time to live runs down only while the motor is running, so the spin-up is not charged. It is
// charged in whole milliseconds; what a cycle leaves over goes to the next one, so that cycles a
// little shorter than a millisecond (a wake-up held off by interrupts) still count.
void update_setpoint_ttl(uint32_t dt_hnsec) {
  if (_state.setpoint_ttl_ms <= 0 || motor_rtctl_get_state() != MOTOR_RTCTL_STATE_RUNNING) return;
  const uint64_t elapsed_hnsec = uint64_t{dt_hnsec} + _state.setpoint_ttl_carry_hnsec;
  _state.setpoint_ttl_carry_hnsec = static_cast<uint32_t>(elapsed_hnsec % HNSEC_PER_MSEC);
  _state.setpoint_ttl_ms -= static_cast<int>(elapsed_hnsec / HNSEC_PER_MSEC);
  if (_state.setpoint_ttl_ms <= 0) {
    stop(true);
    _cycle_report.ttl_expired = true;
  }
}

// Speed limit: near the shortest commutation period the duty cycle is pulled down linearly, to at
// most 0.75 at the limit itself.
float update_control_open_loop(uint32_t comm_period, int* limit_mask) {
  if (_state.dc_openloop_setpoint <= 0.0F) return NAN;

  const float min_dc = min_duty_cycle();
  if (_state.dc_openloop_setpoint < min_dc) _state.dc_openloop_setpoint = min_dc;

  const uint32_t c0 = _params.comm_period_limit / 4;
  const uint32_t c1 = _params.comm_period_limit * 5 / 4;
  if (comm_period < c1) {
    const float dc = (static_cast<float>(comm_period) - static_cast<float>(c0)) / static_cast<float>(c1 - c0);
    if (dc < _state.dc_openloop_setpoint) {
      *limit_mask |= MOTOR_LIMIT_RPM;
      return dc;
    }
  }
  *limit_mask &= ~MOTOR_LIMIT_RPM;
  return _state.dc_openloop_setpoint;
}

float update_control_rpm(uint32_t comm_period, float dt) {
  if (_state.rpm_setpoint == 0) return NAN;
  if (_state.rpm_setpoint < _params.rpm_min) _state.rpm_setpoint = _params.rpm_min;

  const float lowest = _state.dc_actual * (1.0F - fminf(dt / RPM_DUTY_FALL_TAU_SEC, 1.0F));
  const rpmctl_input input{_state.limit_mask, dt, static_cast<float>(comm_period_to_rpm(comm_period)),
                           static_cast<float>(_state.rpm_setpoint), lowest};
  return rpmctl_update(&input);
}

// The current limit: a ceiling on the duty cycle that integrates the supply current's excess over
// the limit (the mean of the last cycle, every part of the commutation steps in it), so that the
// current settles at the limit rather than above it. Over the limit, the ceiling first drops to
// the duty cycle in force, so it never has to wind down from above it. Braking (a duty cycle of 0
// or less) is never current-limited.
float update_control_current_limit(float new_duty_cycle, float dt, int* limit_mask) {
  if (!(_state.dc_actual > 0.0F && new_duty_cycle > 0.0F)) {
    _state.current_limit_ceiling = 1.0F;
    *limit_mask &= ~MOTOR_LIMIT_CURRENT;
    return new_duty_cycle;
  }
  const float excess = (_state.cycle_input_current - _params.current_limit) / _params.current_limit;
  float ceiling = _state.current_limit_ceiling;
  if (excess > 0.0F && ceiling > _state.dc_actual) ceiling = _state.dc_actual;
  const float rate = _params.current_limit_p * CURRENT_LIMIT_RATE_PER_GAIN;
  ceiling *= expf(-fminf(rate * dt, 1.0F) * excess);
  ceiling = fminf(1.0F, fmaxf(min_duty_cycle(), ceiling));
  _state.current_limit_ceiling = ceiling;

  if (new_duty_cycle <= ceiling) {
    *limit_mask &= ~MOTOR_LIMIT_CURRENT;
    return new_duty_cycle;
  }
  *limit_mask |= MOTOR_LIMIT_CURRENT;
  return ceiling;
}

// Small changes, relative to the mean magnitude of the old and new duty cycle, apply at once;
// larger ones ramp at the slope limit.
float update_control_dc_slope(float new_duty_cycle, float dt, int* limit_mask) {
  const float dc_step_max = (fabsf(new_duty_cycle) + fabsf(_state.dc_actual)) * 0.5F * _params.dc_step_max;
  if (fabsf(new_duty_cycle - _state.dc_actual) <= dc_step_max) {
    *limit_mask &= ~MOTOR_LIMIT_ACCEL;
    return new_duty_cycle;
  }
  const float step = fminf(dt * _params.dc_slope, dc_step_max);
  *limit_mask |= MOTOR_LIMIT_ACCEL;
  return (_state.dc_actual > new_duty_cycle) ? (_state.dc_actual - step) : (_state.dc_actual + step);
}

// Until the first zero-cross fit shows a back-EMF that fits the speed, the duty cycle of the
// hand-over is held; without it the motor stops unexpectedly. Returns whether the motor may be
// driven on.
bool confirm_synchronisation() {
  if (_state.sync_confirmed) return true;
  const float ratio = motor_rtctl_get_bemf_ratio(_state.dc_actual);
  if (!isfinite(ratio)) return false;
  if (ratio < MIN_BEMF_RATIO) {
    _cycle_report.false_sync = true;
    _cycle_report.bemf_ratio = ratio;
    handle_unexpected_stop();
    return false;
  }
  _state.sync_confirmed = true;
  rpmctl_preset(_state.dc_actual);
  return true;
}

void update_control_running(uint32_t comm_period, float dt) {
  if (!confirm_synchronisation()) return;
  int limit_mask = _state.limit_mask;
  float new_duty_cycle = NAN;
  if (_state.mode == MOTOR_CONTROL_MODE_OPENLOOP) {
    new_duty_cycle = update_control_open_loop(comm_period, &limit_mask);
  } else if (_state.mode == MOTOR_CONTROL_MODE_RPM) {
    new_duty_cycle = update_control_rpm(comm_period, dt);
  } else {
    OS_ASSERT(0);
  }

  // A zero setpoint stops a running motor here.
  if (!isfinite(new_duty_cycle)) {
    stop(true);
    return;
  }

  new_duty_cycle = update_control_current_limit(new_duty_cycle, dt, &limit_mask);
  new_duty_cycle = update_control_dc_slope(new_duty_cycle, dt, &limit_mask);

  _state.limit_mask = limit_mask;
  _state.dc_actual = new_duty_cycle;
  motor_rtctl_set_duty_cycle(new_duty_cycle);
}

bool is_start_needed() {
  if (_state.mode == MOTOR_CONTROL_MODE_OPENLOOP) return _state.dc_openloop_setpoint > 0.0F;
  if (_state.mode == MOTOR_CONTROL_MODE_RPM) return _state.rpm_setpoint != 0;
  return false;
}

bool is_rotor_turning_backwards() {
  const motor_rtctl_forced_rotation against = _params.reverse ? MOTOR_RTCTL_FORCED_ROT_FORWARD : MOTOR_RTCTL_FORCED_ROT_REVERSE;
  return motor_rtctl_get_forced_rotation_state() == against;
}

// A rotor that turns the commanded way fast enough is caught at its speed; one that turns against
// it makes the start wait (shown as a limit) until it has slowed down so far that the detector no
// longer sees it; a still or slow one spins up.
void start() {
  _state.sync_confirmed = false;
  _state.catching = false;
  const float caught_duty_cycle = _state.catch_missed ? 0.0F : motor_rtctl_catch(_params.reverse);
  _state.catch_missed = false;
  if (caught_duty_cycle > 0.0F) {
    _state.catching = true;
    _state.dc_actual = caught_duty_cycle;
    return;
  }
  _state.dc_actual = min_duty_cycle();
  motor_rtctl_start(_params.dc_spinup_voltage / _state.input_voltage, min_duty_cycle(), _params.spinup_voltage_ramp_duration,
                    _params.reverse, static_cast<unsigned>(_state.num_unexpected_stops));
}

void update_control_non_running() {
  _state.limit_mask &= ~MOTOR_LIMIT_REVERSE_ROTATION;
  if (!is_start_needed() || _state.num_unexpected_stops >= _params.num_unexpected_stops_to_latch) return;
  if (is_rotor_turning_backwards()) {
    _state.limit_mask |= MOTOR_LIMIT_REVERSE_ROTATION;
    return;
  }

  const uint64_t timestamp = motor_timer_hnsec();
  start();
  _state.rtctl_state = motor_rtctl_get_state();

  // The start itself is not charged to the setpoint's time to live.
  _state.setpoint_ttl_ms += static_cast<int>((motor_timer_hnsec() - timestamp) / HNSEC_PER_MSEC);

  if (_state.rtctl_state == MOTOR_RTCTL_STATE_IDLE) handle_unexpected_stop();
}

void update_control(uint32_t comm_period, float dt) {
  const motor_rtctl_state new_rtctl_state = motor_rtctl_get_state();
  if (new_rtctl_state == MOTOR_RTCTL_STATE_IDLE && _state.rtctl_state != MOTOR_RTCTL_STATE_IDLE) {
    if (_state.catching && _state.rtctl_state == MOTOR_RTCTL_STATE_STARTING) {
      _state.catch_missed = true;  // the rotor's next step did not come; no harm done, spin up instead
    } else {
      handle_unexpected_stop();  // stopped without being told to
    }
  }
  if (new_rtctl_state == MOTOR_RTCTL_STATE_RUNNING) _state.catching = false;
  _state.rtctl_state = new_rtctl_state;

  // comm_period was read before the wait: a spin-up that had no period yet may have ended during
  // it. Such a running motor is left to the next cycle; only an idle one may need a start.
  if (comm_period > 0 && new_rtctl_state == MOTOR_RTCTL_STATE_RUNNING) {
    update_control_running(comm_period, dt);
  } else if (new_rtctl_state == MOTOR_RTCTL_STATE_IDLE) {
    update_control_non_running();
  } else if (new_rtctl_state == MOTOR_RTCTL_STATE_STARTING && !is_start_needed()) {
    stop(true);  // a zero setpoint in the spin-up: freewheel now, not once it ends
  }
}

// A request that cannot be served in this cycle is dropped.
void poll_beep() {
  if (_state.beep_frequency > 0 && _state.beep_duration_msec > 0 && motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE) {
    const int duration_msec = (_state.beep_duration_msec > MAX_BEEP_DURATION_MS) ? MAX_BEEP_DURATION_MS : _state.beep_duration_msec;
    motor_rtctl_beep(_state.beep_frequency, duration_msec);
  }
  _state.beep_frequency = 0;
  _state.beep_duration_msec = 0;
}

void control_thread(void*) {
  chRegSetThreadName("motor");

  EventListener listener;
  chEvtRegisterMask(&_setpoint_update_event, &listener, ALL_EVENTS);

  uint64_t timestamp_hnsec = motor_timer_hnsec();

  while (true) {
    const uint32_t comm_period = motor_rtctl_get_comm_period_hnsec();

    const tprio_t desired_priority = (comm_period != 0) ? HIGHPRIO : NORMALPRIO;
    if (chThdGetPriority() != desired_priority) chThdSetPriority(desired_priority);

    chEvtWaitAnyTimeout(ALL_EVENTS, MS2ST(control_period_ms(comm_period)));

    _mutex.lock();

    const uint64_t new_timestamp_hnsec = motor_timer_hnsec();
    const auto dt_hnsec = static_cast<uint32_t>(new_timestamp_hnsec - timestamp_hnsec);
    if (dt_hnsec == 0) {
      // An event that was already pending ended the wait at once and no clock tick has passed
      // since the previous cycle (possible where thread code takes no time, as in the simulator):
      // nothing to integrate yet; the stored setpoint is served by the next cycle.
      _mutex.unlock();
      continue;
    }
    const float dt = static_cast<float>(dt_hnsec) / static_cast<float>(HNSEC_PER_SEC);

    update_filters(dt);
    update_setpoint_ttl(dt_hnsec);
    update_control(comm_period, dt);
    poll_beep();

    _mutex.unlock();
    print_cycle_report();
    watchdogReset(_watchdog_id);
    timestamp_hnsec = new_timestamp_hnsec;
  }
}

}  // namespace

int motor_init(float current_shunt_resistance) {
  _watchdog_id = watchdogCreate(WATCHDOG_TIMEOUT_MS);
  if (_watchdog_id < 0) return _watchdog_id;

  chEvtInit(&_setpoint_update_event);

  const motor_rtctl_hardware_info hw_info{current_shunt_resistance};
  const int rtctl_res = motor_rtctl_init(&hw_info);
  if (rtctl_res != 0) return rtctl_res;

  load_params();

  // The ADC has only just been started: let it deliver a few samples before the first reading, so
  // that the check below does not depend on how long the set-up above took.
  chThdSleep(1);

  motor_rtctl_get_input_voltage_current(&_state.input_voltage, &_state.input_curent_offset);
  _state.input_current = 0.0F;
  _state.cycle_input_current = 0.0F;
  _state.current_limit_ceiling = 1.0F;

  if (_state.input_voltage < MIN_VALID_INPUT_VOLTAGE || _state.input_voltage > MAX_VALID_INPUT_VOLTAGE) {
    printf("Motor: Invalid input voltage: %f\n", static_cast<double>(_state.input_voltage));
    return -1;
  }

  const int rpmctl_res = rpmctl_init();
  if (rpmctl_res != 0) return rpmctl_res;

  motor_rtctl_stop();

  // The kernel halts by itself when the thread cannot be made.
  chThdCreateStatic(_wa_control_thread, sizeof(_wa_control_thread), HIGHPRIO, control_thread, nullptr);
  _initialized = true;
  return 0;
}

unsigned comm_period_to_rpm(uint32_t comm_period) {
  OS_ASSERT(_params.poles > 0);
  if (comm_period == 0) return 0;
  const uint64_t rpm_times_period = 1200000000ULL / (6ULL * static_cast<unsigned>(_params.poles));
  return static_cast<unsigned>(rpm_times_period / comm_period);
}

void motor_stop() {
  if (!_initialized) return;  // the bridge is off until then
  os::MutexLocker locker(_mutex);
  stop(true);
}

void motor_set_duty_cycle(float duty_cycle, int ttl_ms) {
  if (!_initialized) return;
  {
    os::MutexLocker locker(_mutex);
    if (_state.mode != MOTOR_CONTROL_MODE_OPENLOOP) {
      _state.mode = MOTOR_CONTROL_MODE_OPENLOOP;
      _state.limit_mask = 0;
    }
    if (duty_cycle > 1.0F) duty_cycle = 1.0F;
    if (duty_cycle < 0.0F) duty_cycle = 0.0F;
    _state.dc_openloop_setpoint = duty_cycle;
    _state.setpoint_ttl_ms = ttl_ms;
    if (duty_cycle == 0.0F) _state.num_unexpected_stops = 0;
  }
  chEvtBroadcast(&_setpoint_update_event);
}

void motor_set_rpm(unsigned rpm, int ttl_ms) {
  if (!_initialized) return;
  {
    os::MutexLocker locker(_mutex);
    if (_state.mode != MOTOR_CONTROL_MODE_RPM) {
      _state.mode = MOTOR_CONTROL_MODE_RPM;
      _state.limit_mask = 0;
    }
    _state.rpm_setpoint = (rpm > _params.rpm_max) ? _params.rpm_max : rpm;
    _state.setpoint_ttl_ms = ttl_ms;
    if (_state.rpm_setpoint == 0) _state.num_unexpected_stops = 0;
  }
  chEvtBroadcast(&_setpoint_update_event);
}

float motor_get_duty_cycle() {
  os::MutexLocker locker(_mutex);
  return _state.dc_actual;
}

unsigned motor_get_rpm() {
  if (!_initialized) return 0;
  os::MutexLocker locker(_mutex);
  return comm_period_to_rpm(motor_rtctl_get_comm_period_hnsec());
}

bool motor_is_running() {
  os::MutexLocker locker(_mutex);
  return motor_rtctl_get_state() == MOTOR_RTCTL_STATE_RUNNING;
}

bool motor_is_idle() {
  os::MutexLocker locker(_mutex);
  return motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE;
}

bool motor_is_blocked() {
  os::MutexLocker locker(_mutex);
  return _state.num_unexpected_stops >= _params.num_unexpected_stops_to_latch;
}

motor_control_mode motor_peek_control_mode() { return _state.mode; }

unsigned motor_peek_rpm_setpoint() { return _state.mode == MOTOR_CONTROL_MODE_RPM ? _state.rpm_setpoint : 0; }

int motor_get_limit_mask() {
  os::MutexLocker locker(_mutex);
  return _state.limit_mask;
}

void motor_get_input_voltage_current(float* out_voltage, float* out_current) {
  os::MutexLocker locker(_mutex);
  if (out_voltage != nullptr) *out_voltage = _state.input_voltage;
  if (out_current != nullptr) *out_current = _state.input_current;
}

void motor_confirm_initialization() {
  os::MutexLocker locker(_mutex);
  motor_rtctl_confirm_initialization();
}

uint64_t motor_get_zc_failures_since_start() { return motor_rtctl_get_zc_failures_since_start(); }

int motor_test_hardware() {
  if (!_initialized) return MOTOR_NOT_READY;
  os::MutexLocker locker(_mutex);
  const int first_result = motor_rtctl_test_hardware();
  if (first_result <= 0) return first_result;
  return motor_rtctl_test_hardware();
}

int motor_test_motor() {
  if (!_initialized) return MOTOR_NOT_READY;
  os::MutexLocker locker(_mutex);
  return motor_rtctl_test_motor();
}

void motor_beep(int frequency, int duration_msec) {
  if (!_initialized) return;
  bool stored = false;
  {
    os::MutexLocker locker(_mutex);
    if (motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE) {
      _state.beep_frequency = frequency;
      _state.beep_duration_msec = duration_msec;
      stored = true;
    }
  }
  if (stored) chEvtBroadcast(&_setpoint_update_event);
}

// Copied under the mutex, printed without it.
void motor_print_debug_info() {
  motor_rtctl_debug_info info;
  bool waiting = false;
  {
    os::MutexLocker locker(_mutex);
    motor_rtctl_get_debug_info(&info);
    waiting = (_state.limit_mask & MOTOR_LIMIT_REVERSE_ROTATION) != 0;
  }
  if (waiting) printf("Motor: Start waits, the rotor turns against the commanded direction\n");
  motor_rtctl_print_debug_report(info);
}

void motor_emergency() { motor_rtctl_emergency(); }

void motor_execute_cli_command(int argc, const char* argv[]) {
  if (!_initialized || motor_is_running()) {
    printf("Unable to execute CLI command now\n");
    return;
  }
  os::MutexLocker locker(_mutex);
  OS_ASSERT(argc >= 0 && argv != nullptr);
  motor_rtctl_execute_cli_command(argc, argv);
}

void motor_set_current_ttl_expiry_handler(IStateAwareHandler* handler) { current_ttl_expiry_handler = handler; }
