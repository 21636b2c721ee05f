/*
 * Plays a fixed series of motor scenarios by calling the motor code's interrupt handlers against
 * register memory, with a simulated motor behind it, and hashes what goes in and comes out. Each
 * PWM period, the due events are taken in time order, a handler runs, settle_registers applies the
 * side effects that plain memory lacks, and record_event hashes the result. The plant moves on at
 * the end of the period, driven by the bridge state read back from TIM1. Time counts 72 MHz ticks
 * and stands still while a handler runs. The state carries over from one scenario to the next, so
 * their order matters.
 */
#include "rig.h"

#include <initializer_list>

#include "motor/realtime/api.h"
#include "plant.h"
#include "platform/irq.h"
#include "platform_hal/registers.h"

namespace rtrig {

namespace {

constexpr double MASTER_HZ = 72000000.0;
constexpr uint64_t TICKS_PER_COUNT = 18;  // 4 MHz motor timers
// 65536 * 18 = 1179648 master ticks, so the 16-bit motor timers wrap every 16.384 ms.
constexpr uint64_t TICKS_PER_OVERFLOW = 65536 * TICKS_PER_COUNT;
// 4 * 1.17 us * 72 MHz = 336.96, rounded up to whole ticks.
constexpr uint64_t CONVERSION_TICKS = 337;  // four conversions of 1170 ns
constexpr uint64_t TICKS_PER_MS = 72000;
// The largest time value loses every "earlier than" comparison, so an event set to it is not due.
constexpr uint64_t NEVER = ~0ULL;
constexpr unsigned WINDOW_EVENTS = 4096;

// Board revision 0 front end: 10k/1.3k dividers, 5 mOhm shunt, amplifier gain 10.
constexpr double VOLTS_PER_CODE_AT_PIN = 3.3 / 4096.0;
// A 16 V supply gives 16 / 8.69 = 1.84 V at the pin, which is code 2284 before noise.
constexpr double DIVIDER = 11300.0 / 1300.0;
constexpr double AMPS_TO_PIN_VOLTS = 0.005 * 10.0;

constexpr uint32_t ADC_SR_EOC = 1U << 1;
constexpr uint32_t TEST_PAD_ZC_CLEAR = 1U << (12 + 16);

// ---- fixture text ----

class Line {
 public:
  // Text that does not fit is cut off: one byte is kept back for the terminator, so the buffer
  // stays a valid string.
  Line& text(const char* s) {
    while (*s != '\0' && _len + 1 < sizeof(_buf)) _buf[_len++] = *s++;
    _buf[_len] = '\0';
    return *this;
  }
  Line& num(uint64_t v) {
    char digits[24];
    unsigned n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    char out[24];
    for (unsigned i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return text(out);
  }
  // Fixed width with leading zeros, filled from the last digit backwards.
  Line& hex(uint64_t v) {
    char out[17];
    for (int i = 15; i >= 0; i--) {
      out[i] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    }
    out[16] = '\0';
    return text(out);
  }
  const char* str() const { return _buf; }

 private:
  char _buf[160] = {};
  unsigned _len = 0;
};

// FNV-1a over 32-bit words.
struct Hash {
  uint64_t value = 1469598103934665603ULL;
  // Takes the bytes low end first by shifting, so the digest does not depend on the byte order of
  // the machine.
  void add(uint32_t word) {
    for (int i = 0; i < 4; i++) {
      value ^= (word >> (8 * i)) & 0xFFU;
      value *= 1099511628211ULL;
    }
  }
  void add64(uint64_t v) {
    add(static_cast<uint32_t>(v));
    add(static_cast<uint32_t>(v >> 32));
  }
};

struct Digest {
  Hash inputs, outputs, reports;
};

// ---- the player ----

struct Rig {
  const Hooks* hooks = nullptr;
  Plant plant{PlantParams{}};
  uint64_t now = 0;
  uint64_t period_start = 0;
  uint64_t period_ticks = 0;
  uint64_t adc_time = NEVER;  // end of this period's conversions
  uint64_t tim4_match = NEVER;
  uint64_t next_overflow = TICKS_PER_OVERFLOW;
  // Must not be zero: the shifts and XORs in noise() would then yield zero for good.
  uint32_t noise_state = 0x2545F491U;
  int noise_lsb = 2;

  unsigned scenario = 0;
  uint64_t events = 0;
  Digest window, total;
  uint64_t window_first = 0;
  bool capturing = false;
  uint64_t last_handler_end = NEVER;  // time at which the last handler returned
};

Rig _rig;

// Motor timer ticks since the start. The runs are far shorter than 2^32 master ticks (59 s), so a
// 32-bit division does (the emulated board has no 64-bit one).
uint32_t motor_ticks(uint64_t t) {
  // A 32-bit cast would silently wrap the time beyond this point, so the run stops instead.
  if (t >> 32 != 0) halt("rig: the run is too long");
  return static_cast<uint32_t>(t) / static_cast<uint32_t>(TICKS_PER_COUNT);
}

uint16_t timer_count(uint64_t t) { return static_cast<uint16_t>(motor_ticks(t)); }

// Returns a value from -noise_lsb to +noise_lsb: with noise_lsb 2, x % 5 gives 0 to 4, less 2.
// Each call advances the shared state, so one call more or less changes the later samples and with
// them the recorded hashes.
int noise() {
  uint32_t x = _rig.noise_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  _rig.noise_state = x;
  const auto span = static_cast<uint32_t>(2 * _rig.noise_lsb + 1);
  return static_cast<int>(x % span) - _rig.noise_lsb;
}

uint32_t code(double pin_volts) {
  int c = static_cast<int>(pin_volts / VOLTS_PER_CODE_AT_PIN) + noise();
  if (c < 0) c = 0;
  if (c > 4095) c = 4095;
  return static_cast<uint32_t>(c);
}

// Channels 0 and 1 share CCMR1, one byte each, and channel 2 sits in the low byte of CCMR2;
// channel 1 is therefore read 8 bits further up than channel 0.
unsigned channel_mode(unsigned channel) {
  const reg::Timer& t = reg::tim1();
  const uint32_t ccmr = channel < 2 ? t.ccmr1 : t.ccmr2;
  return (ccmr >> ((channel % 2) * 8 + reg::TIM_OCM_SHIFT)) & 7U;
}

// Reads the drive from TIM1: with channel 0 in PWM mode 1 and channel 2 in PWM mode 2, positive is
// 0 and negative is 2. Anything but exactly one of each among the enabled channels counts as
// freewheeling. The duty cycle needs period_ticks, which run() sets before the first scenario.
Drive bridge() {
  Drive d;
  const reg::Timer& t = reg::tim1();
  for (unsigned ch = 0; ch < 3; ch++) {
    if ((t.ccer & reg::tim_ccer_ccxe(ch)) == 0) continue;
    const unsigned mode = channel_mode(ch);
    if (mode == reg::TIM_OCM_PWM1) {
      if (d.positive >= 0) return Drive{};
      d.positive = static_cast<int>(ch);
    } else if (mode == reg::TIM_OCM_PWM2) {
      if (d.negative >= 0) return Drive{};
      d.negative = static_cast<int>(ch);
    }
  }
  if (d.positive < 0 || d.negative < 0) return Drive{};
  d.duty = static_cast<double>(t.ccr[d.positive]) / static_cast<double>(_rig.period_ticks);
  return d;
}

void set_clock() {
  reg::tim6().cnt = timer_count(_rig.now);
  reg::tim4().cnt = timer_count(_rig.now);
}

// The result lies strictly after t. The 16-bit subtraction handles the wrap: count 65530 and
// compare value 10 give 16 counts. Equal values mean a whole turn of 65536 counts, not a match
// right now.
uint64_t next_match_after(uint64_t t) {
  const uint16_t count = timer_count(t);
  uint64_t delta = static_cast<uint16_t>(reg::tim4().ccr[0] - count);
  if (delta == 0) delta = 65536;
  return (motor_ticks(t) + delta) * TICKS_PER_COUNT;
}

// The registers after a handler or a thread call, as the hardware would hold them: flags cleared
// by writing zeros, software events taken, set/reset writes applied.
void settle_registers() {
  reg::Timer& t4 = reg::tim4();
  // The software event has to raise the flag before EGR is cleared, or a deadline requested by the
  // motor code would be lost.
  if (t4.egr & reg::TIM_EGR_CC1G) t4.sr = t4.sr | reg::TIM_SR_CC1IF;
  t4.egr = 0;
  // Hardware ignores ones written to flag bits, but plain memory stores them; the mask keeps just
  // the flag that the rig models.
  t4.sr = t4.sr & reg::TIM_SR_CC1IF;
  reg::tim6().sr = reg::tim6().sr & reg::TIM_SR_UIF;
  reg::adc1().sr = reg::adc1().sr & ADC_SR_EOC;
  reg::Gpio& pads = reg::gpioc();
  pads.odr = (pads.odr | (pads.bsrr & 0xFFFFU)) & ~(pads.bsrr >> 16);
  pads.bsrr = 0;
  // The call may have moved the compare value, so the match time worked out earlier no longer
  // counts.
  _rig.tim4_match = next_match_after(_rig.now);
}

void emit(const Line& line) {
  if (_rig.hooks->line != nullptr) _rig.hooks->line(line.str());
}

void emit_digest(const char* kind, uint64_t first_event, const Digest& d) {
  Line l;
  l.text(kind).text(" ").num(_rig.scenario).text(" ").num(first_event).text(" ").num(_rig.events).text(" ");
  l.hex(d.inputs.value).text(" ").hex(d.outputs.value).text(" ").hex(d.reports.value);
  emit(l);
}

// Does nothing for an empty window. The range in the line is half open: the end event is the first
// event of the next window.
void close_window() {
  if (_rig.events == _rig.window_first) return;
  emit_digest("window", _rig.window_first, _rig.window);
  _rig.window = Digest{};
  _rig.window_first = _rig.events;
}

// Kinds: 1 is a conversion with its interrupt off, 2 an ADC interrupt, 3 a motor timer deadline, 4
// an overflow, 5 a thread call. Call it after settle_registers where a handler or thread ran,
// since the pad outputs are hashed from ODR and not from the set/reset register.
void record_event(uint32_t kind, const uint32_t* inputs, unsigned n) {
  for (Hash* h : {&_rig.window.inputs, &_rig.total.inputs}) {
    h->add(kind);
    h->add64(_rig.now);
    for (unsigned i = 0; i < n; i++) h->add(inputs[i]);
  }
  const reg::Timer& t1 = reg::tim1();
  const uint32_t outputs[] = {reg::tim4().ccr[0],
                              reg::tim4().dier & reg::TIM_DIER_CC1IE,
                              t1.ccr[0],
                              t1.ccr[1],
                              t1.ccr[2],
                              t1.ccmr1 & 0x7070U,
                              t1.ccmr2 & 0x70U,
                              t1.ccer & 0x777U,
                              t1.egr,
                              reg::tim2().ccr[1],
                              reg::adc1().cr1 & reg::ADC_CR1_EOCIE,
                              reg::gpioc().odr,
                              static_cast<uint32_t>(motor_rtctl_get_state())};
  for (Hash* h : {&_rig.window.outputs, &_rig.total.outputs}) {
    for (uint32_t w : outputs) h->add(w);
  }
  // Cleared only after hashing, so that an update request shows up in the event that made it and
  // not in later ones.
  reg::tim1().egr = 0;
  _rig.events++;
  if (_rig.events - _rig.window_first >= WINDOW_EVENTS) close_window();
}

// The flag makes console_write hash the text printed during this call. As the event is recorded
// first, the report of an event that fills a window counts towards the next window.
void capture_report() {
  if (!_rig.hooks->hash_reports) return;
  _rig.capturing = true;
  motor_rtctl_print_debug_info();
  _rig.capturing = false;
}

// ---- interrupts ----

struct Tim4Snapshot {
  uint32_t ccr, dier, egr;
  bool operator!=(const Tim4Snapshot& o) const { return ccr != o.ccr || dier != o.dier || egr != o.egr; }
};
Tim4Snapshot tim4_snapshot() { return {reg::tim4().ccr[0], reg::tim4().dier, reg::tim4().egr}; }

// Must run before settle_registers, which clears the pad and event registers it looks at. It goes
// by the state before the handler, as the handler itself may change the state. While running, the
// last pad write tells the path: none is gated, clearing the ZC pad is a commit, any other is a
// collected sample.
unsigned classify_adc(motor_rtctl_state before, const Tim4Snapshot& tim4_before) {
  if (before == MOTOR_RTCTL_STATE_IDLE) return PATH_ADC_IDLE;
  if (before == MOTOR_RTCTL_STATE_STARTING) return tim4_snapshot() != tim4_before ? PATH_ADC_SPINUP_COMMIT : PATH_ADC_SPINUP;
  const uint32_t pad_write = reg::gpioc().bsrr;
  if (pad_write == 0) return PATH_ADC_GATED;
  return pad_write == TEST_PAD_ZC_CLEAR ? PATH_ADC_COMMIT : PATH_ADC_COLLECT;
}

void call_handler(void (*handler)()) {
  set_clock();
  // Time does not move during a handler, so an equal time means that this one follows the last
  // without a return to the thread.
  const bool chained = _rig.last_handler_end == _rig.now;
  if (_rig.hooks->irq_begin != nullptr) _rig.hooks->irq_begin(chained);
  handler();
}

void end_handler(unsigned path) {
  if (_rig.hooks->irq_end != nullptr) _rig.hooks->irq_end(path);
  _rig.last_handler_end = _rig.now;
}

void convert() {
  const Drive drive = bridge();
  double v[3];
  // The plant's angle is that of the period's start, so the voltages are worked out for the time
  // passed since then.
  const double dt = static_cast<double>(_rig.now - _rig.period_start) / MASTER_HZ;
  _rig.plant.phase_voltages(drive, dt, v);
  const double supply = _rig.plant.params().supply_v / DIVIDER;
  const uint32_t current = code(_rig.plant.supply_current(drive) * AMPS_TO_PIN_VOLTS);
  for (double& x : v) x /= DIVIDER;
  // Slot by slot as the converters run: each phase twice, on either converter.
  const uint32_t words[4] = {code(supply) | (current << 16), code(v[0]) | (code(v[2]) << 16), code(v[0]) | (code(v[1]) << 16),
                             code(v[2]) | (code(v[1]) << 16)};
  // The samples go where the motor code pointed its DMA channel. The register holds 32 bits, so
  // the buffer must lie in the low 4 GB of the address space.
  const uint32_t cmar = reg::dma1().channel[0].cmar;
  auto* buffer = reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(cmar));
  for (unsigned i = 0; i < 4; i++) buffer[i] = words[i];
  reg::adc1().sr = reg::adc1().sr | ADC_SR_EOC;

  if ((reg::adc1().cr1 & reg::ADC_CR1_EOCIE) == 0) {
    record_event(1, words, 4);
    return;
  }
  const motor_rtctl_state before = motor_rtctl_get_state();
  const Tim4Snapshot tim4_before = tim4_snapshot();  // the pads' set/reset register is clear here
  call_handler(ADC1_2_IRQHandler);
  const unsigned path = classify_adc(before, tim4_before);
  end_handler(path);
  settle_registers();
  record_event(2, words, 4);
  if (path == PATH_ADC_COMMIT) capture_report();
}

void deadline() {
  call_handler(TIM4_IRQHandler);
  end_handler(PATH_DEADLINE);
  settle_registers();
  record_event(3, nullptr, 0);
}

void overflow() {
  reg::tim6().sr = reg::tim6().sr | reg::TIM_SR_UIF;
  // Moves on even when the interrupt is disabled, since the timer keeps counting; in that case no
  // event is recorded.
  _rig.next_overflow += TICKS_PER_OVERFLOW;
  if ((reg::tim6().dier & reg::TIM_DIER_UIE) == 0) return;
  call_handler(TIM6_IRQHandler);
  end_handler(PATH_OVERFLOW);
  settle_registers();
  record_event(4, nullptr, 0);
}

bool tim4_pending() { return (reg::tim4().sr & reg::TIM_SR_CC1IF) && (reg::tim4().dier & reg::TIM_DIER_CC1IE); }

void take_pending() {
  while (tim4_pending()) deadline();
}

// Runs the interrupts of one PWM period in time order; at equal times the lower interrupt number
// goes first, as the interrupt controller orders them.
void run_period_interrupts() {
  const uint64_t end = _rig.period_start + _rig.period_ticks;
  // The trigger compare value is read once, at the start of the period, so a change made by a
  // handler takes effect in the next one.
  _rig.adc_time = _rig.period_start + reg::tim2().ccr[1] + CONVERSION_TICKS;
  for (;;) {
    uint64_t t = _rig.adc_time;
    int which = 0;
    if (_rig.tim4_match < t) {
      t = _rig.tim4_match;
      which = 1;
    }
    if (_rig.next_overflow < t) {
      t = _rig.next_overflow;
      which = 2;
    }
    // A match or overflow due later stays in _rig and is taken in the period it falls into.
    if (t >= end) break;
    _rig.now = t;
    if (which == 0) {
      _rig.adc_time = NEVER;
      convert();
    } else if (which == 1) {
      reg::tim4().sr = reg::tim4().sr | reg::TIM_SR_CC1IF;
      _rig.tim4_match = next_match_after(t);
    } else {
      overflow();
    }
    take_pending();
  }
}

// ---- thread side ----

template <typename Call>
void thread_call(Call call) {
  // The time is still that of the last event, which is why the chaining mark has to be reset
  // below.
  set_clock();
  _rig.last_handler_end = NEVER;  // the thread ran in between
  call();
  settle_registers();
  record_event(5, nullptr, 0);
  // The call may itself have requested a deadline, which is served at once.
  take_pending();
}

// For 300 us and 7 pole pairs, an electrical turn takes 1.8 ms and a mechanical one 12.6 ms, which
// is about 499 rad/s.
double mech_speed_for_step_us(double step_us) {
  // Six steps per electrical turn.
  return 6.283185307179586 / (6.0 * step_us * 1e-6 * _rig.plant.params().pole_pairs);
}

enum class Start : uint8_t {
  none,
  motor,
  stop
};  // what the thread does as the scenario begins

struct Scenario {
  const char* name;
  Start start;
  double step_us;     // running: the step period to hold with the duty cycle (0: none)
  double imposed_us;  // idle: the step period at which an outside torque turns the rotor, negative
                      // in reverse (0: the rotor is free, or held still after a turned one)
  int noise_lsb;
  bool jumps;
  unsigned duration_ms;  // 0: until the spin-up has ended and settled
};

// The order is part of the test: the idle scenarios need a motor not yet started, the running ones
// build on the spin-up, and the index appears in the fixture lines.
constexpr Scenario SCENARIOS[] = {
    {"idle still", Start::none, 0, 0, 2, false, 30},
    {"idle turned forward", Start::none, 0, 1500, 2, false, 120},
    {"idle turned reverse", Start::none, 0, -1500, 2, false, 120},
    {"spin-up", Start::motor, 0, 0, 2, false, 0},
    {"running 1500 us", Start::none, 1500, 0, 2, false, 200},
    {"running 450 us", Start::none, 450, 0, 2, false, 150},
    {"running 300 us", Start::none, 300, 0, 2, false, 150},
    {"running 200 us", Start::none, 200, 0, 2, false, 150},
    {"noise", Start::none, 450, 0, 24, false, 150},
    {"phase jumps", Start::none, 300, 0, 2, true, 150},
    {"stopped, coasting", Start::stop, 0, 0, 2, false, 60},
};
constexpr unsigned SPINUP_TIMEOUT_MS = 3000;
constexpr unsigned SETTLE_MS = 20;  // after the spin-up ends
constexpr unsigned JUMP_EVERY_MS = 8;
constexpr double JUMP_TURNS = 1.0 / 9;  // 40 electrical degrees

double _duty = 0.15625;  // the running scenarios' duty cycle, kept across them

void begin_scenario(unsigned index) {
  const Scenario& s = SCENARIOS[index];
  _rig.scenario = index;
  _rig.noise_lsb = s.noise_lsb;
  if (_rig.hooks->scenario != nullptr) _rig.hooks->scenario(index, s.name);
  Line l;
  l.text("scenario ").num(index).text(" ").text(s.name);
  emit(l);
  if (s.imposed_us != 0) {
    const double speed = mech_speed_for_step_us(s.imposed_us < 0 ? -s.imposed_us : s.imposed_us);
    _rig.plant.impose_speed(s.imposed_us < 0 ? -speed : speed);
  } else if (index > 0 && SCENARIOS[index - 1].imposed_us != 0) {
    // Also brings the speed to zero ahead of the spin-up: release() keeps the last speed, so the
    // rotor starts free but at rest.
    _rig.plant.impose_speed(0);
  }
  if (s.start == Start::motor) {
    _rig.plant.release();
    thread_call([] { motor_rtctl_start(0.03125F, 0.15625F, 0.5F, false, 0); });
  } else if (s.start == Start::stop) {
    thread_call([] { motor_rtctl_stop(); });
  }
}

// Once a millisecond: the speed loop of the running scenarios, the shocks of the jump scenario.
void control(const Scenario& s, uint64_t ms) {
  if (s.step_us > 0) {
    if (motor_rtctl_get_state() != MOTOR_RTCTL_STATE_RUNNING) halt("rig: the motor stopped while it should run");
    const double target = mech_speed_for_step_us(s.step_us);
    // An integrating controller on the relative error: a rotor 10 % too slow raises the duty cycle
    // by 0.005 each millisecond, within 0.05 to 0.95.
    double duty = _duty + 0.05 * (target - _rig.plant.mech_speed()) / target;
    if (duty < 0.05) duty = 0.05;
    if (duty > 0.95) duty = 0.95;
    _duty = duty;
    thread_call([] { motor_rtctl_set_duty_cycle(static_cast<float>(_duty)); });
  }
  // The sign alternates, so the shifts cancel in pairs: -40 degrees at 8 ms, +40 at 16 ms.
  if (s.jumps && ms % JUMP_EVERY_MS == 0) _rig.plant.jump((ms / JUMP_EVERY_MS) % 2 == 0 ? JUMP_TURNS : -JUMP_TURNS);
}

// Whether the scenario is over after this many milliseconds.
bool scenario_done(unsigned index, uint64_t ms, uint64_t& spinup_end_ms) {
  const Scenario& s = SCENARIOS[index];
  if (s.duration_ms > 0) return ms >= s.duration_ms;
  // Zero stands for "not yet running", which works because run_scenario first asks when ms is no
  // longer 0. If running is first seen at 800 ms, the scenario ends at 820 ms.
  if (spinup_end_ms == 0 && motor_rtctl_get_state() == MOTOR_RTCTL_STATE_RUNNING) spinup_end_ms = ms;
  if (spinup_end_ms == 0 && motor_rtctl_get_state() == MOTOR_RTCTL_STATE_IDLE) halt("rig: the spin-up stopped");
  if (ms > SPINUP_TIMEOUT_MS) halt("rig: the spin-up did not finish");
  return spinup_end_ms != 0 && ms >= spinup_end_ms + SETTLE_MS;
}

void run_scenario(unsigned index) {
  begin_scenario(index);
  const uint64_t start = _rig.period_start;
  uint64_t spinup_end_ms = 0;
  uint64_t last_ms = 0;
  for (;;) {
    const uint64_t ms = static_cast<uint32_t>(_rig.period_start - start) / static_cast<uint32_t>(TICKS_PER_MS);
    if (ms != last_ms) {
      last_ms = ms;
      if (scenario_done(index, ms, spinup_end_ms)) break;
      control(SCENARIOS[index], ms);
    }
    run_period_interrupts();
    // Uses the registers as the period's last handler left them, so a commutation within the
    // period acts on the rotor for the whole of it.
    _rig.plant.step(bridge(), static_cast<double>(_rig.period_ticks) / MASTER_HZ);
    _rig.period_start += _rig.period_ticks;
    if (_rig.hooks->period != nullptr) _rig.hooks->period();
  }
  // Flushes the partial window, so that no window spans two scenarios.
  close_window();
}

}  // namespace

const char* path_name(unsigned path) {
  switch (path) {
    case PATH_ADC_IDLE:
      return "ADC sample, idle (forced-rotation detector)";
    case PATH_ADC_GATED:
      return "ADC sample, running, gated";
    case PATH_ADC_COLLECT:
      return "ADC sample, running, collected";
    case PATH_ADC_COMMIT:
      return "ADC sample, running, crossing committed";
    case PATH_ADC_SPINUP:
      return "ADC sample, spin-up";
    case PATH_ADC_SPINUP_COMMIT:
      return "ADC sample, spin-up, commutation started";
    case PATH_DEADLINE:
      return "motor timer deadline (commutation)";
    case PATH_OVERFLOW:
      return "motor timer overflow";
    default:
      return "?";
  }
}

bool console_capturing() { return _rig.capturing; }

void console_write(const char* text) {
  if (!_rig.capturing) return;
  for (const char* p = text; *p != '\0'; p++) {
    // Each character is hashed as a full 32-bit word.
    _rig.window.reports.add(static_cast<uint8_t>(*p));
    _rig.total.reports.add(static_cast<uint8_t>(*p));
  }
}

void run(const Hooks& hooks) {
  _rig.hooks = &hooks;
  // The same 5 mOhm shunt as in AMPS_TO_PIN_VOLTS; the two have to agree for the current samples
  // to make sense.
  const motor_rtctl_hardware_info hw{0.005F};
  if (motor_rtctl_init(&hw) != 0) halt("rig: motor_rtctl_init failed");
  motor_rtctl_confirm_initialization();
  // The counter runs from 0 to ARR, hence the one added. It is read after motor_rtctl_init and
  // taken as constant for the whole run.
  _rig.period_ticks = reg::tim1().arr + 1U;
  if (_rig.period_ticks < 100) halt("rig: no PWM period");
  // Gives tim4_match its first value before any period is played.
  settle_registers();
  for (unsigned i = 0; i < sizeof(SCENARIOS) / sizeof(SCENARIOS[0]); i++) run_scenario(i);
  emit_digest("total", 0, _rig.total);
}

}  // namespace rtrig
