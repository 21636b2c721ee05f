// The motor timer. TIMSTP (TIM6) counts 250 ns ticks and its overflow interrupt extends the count to
// 64 bits (kept in hnsec); TIMEVT (TIM4) produces the one deadline. The two counters are not synchronised: each is
// only ever read or compared against itself.
#include "motor/realtime/timer.h"

#include <cstdint>

#include "motor/realtime/internal.h"
#include "motor/realtime/irq.h"
#include "platform/irq.h"
#include "platform/kernel.h"
#include "platform/motor_timers.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr uint32_t MAX_FREQUENCY = 5000000;  // highest acceptable counter clock
constexpr uint64_t INT_1E9 = 1000000000ULL;
constexpr uint64_t TICKS_PER_OVERFLOW = 65536;
constexpr int64_t MAX_COMPARE_OFFSET = 65535;
constexpr int64_t MIN_REMAINING_TICKS = 6;
constexpr int64_t OVERHEAD_HNSEC = 10;
constexpr int64_t IMMEDIATE_DELAY_HNSEC = 20;  // delays up to this fire at once
constexpr uint64_t CALLBACK_TIMESTAMP_LAG_HNSEC = 2;

uint32_t _nanosec_per_tick = 0;
// Quarter hnsec per tick (10 for 250 ns): the clock in hnsec is ticks * this / 4, a multiply and a
// shift instead of a 64-bit division by 100.
uint32_t _quarter_hnsec_per_tick = 0;
constexpr unsigned QUARTER_SHIFT = 2;
// The count of the overflows, in hnsec: an overflow is a whole number of hnsec, so the clock is this
// plus the counter's hnsec, a 32-bit multiply, with the same value as the whole tick count's
// conversion.
volatile uint64_t _raw_hnsec = 0;
uint32_t _overflow_hnsec = 0;  // hnsec of TICKS_PER_OVERFLOW ticks
uint64_t _prev_output = 0;     // the last value the clock returned, for the monotonicity check
// Ticks still to wait after the programmed compare match before the deadline fires.
volatile int64_t _remaining_ticks = 0;

uint32_t counter_hnsec(uint32_t counter) { return (counter * _quarter_hnsec_per_tick) >> QUARTER_SHIFT; }

// The clock from an overflow count and a counter read after it. An overflow whose interrupt has not
// run yet (the reader is an interrupt of the same priority): the counter may have been read before
// or after the wrap, so it is read again after the flag.
[[gnu::always_inline]] inline uint64_t clock_hnsec(uint64_t overflows_hnsec, uint32_t counter) {
  if (tim6_update_flag()) {
    counter = tim6_counter();
    overflows_hnsec += _overflow_hnsec;
  }
  return overflows_hnsec + counter_hnsec(counter);
}

// First prescaler from clock / MAX_FREQUENCY up that divides the clock exactly into a frequency
// whose period is a whole number of nanoseconds; 0xFFFF when there is none.
uint32_t choose_prescaler(uint32_t clock_hz) {
  uint32_t prescaler = clock_hz / MAX_FREQUENCY;
  for (; prescaler < 0xFFFF; prescaler++) {
    if (prescaler > 0 && clock_hz % prescaler == 0 && INT_1E9 % (clock_hz / prescaler) == 0) break;
  }
  return prescaler;
}

}  // namespace

void motor_timer_init() {
  chSysDisable();
  motor_timers_enable_and_reset();
  chSysEnable();

  const uint32_t clock_hz = motor_timers_clock_hz();
  const uint32_t prescaler = choose_prescaler(clock_hz);
  ASSERT_ALWAYS(prescaler < 0xFFFF);
  _nanosec_per_tick = static_cast<uint32_t>(INT_1E9 / (clock_hz / prescaler));
  ASSERT_ALWAYS(_nanosec_per_tick < 1000);
  // A tick that divides 10^9 ns and the 72 MHz clock is a multiple of 125 ns, so a whole number of
  // quarter hnsec.
  ASSERT_ALWAYS(_nanosec_per_tick % (NSEC_PER_HNSEC >> QUARTER_SHIFT) == 0);
  _quarter_hnsec_per_tick = static_cast<uint32_t>(_nanosec_per_tick / (NSEC_PER_HNSEC >> QUARTER_SHIFT));
  _overflow_hnsec = counter_hnsec(static_cast<uint32_t>(TICKS_PER_OVERFLOW));
  printf("Motor: Timer resolution: %u nanosec\n", static_cast<unsigned>(_nanosec_per_tick));

  chSysDisable();
  nvicEnableVector(IRQ_TIM4, MOTOR_IRQ_PRIORITY_MASK);
  nvicEnableVector(IRQ_TIM6, MOTOR_IRQ_PRIORITY_MASK);
  chSysEnable();

  const auto prescaler_register = static_cast<uint16_t>(prescaler - 1);
  tim4_start(prescaler_register);
  tim6_start(prescaler_register);
}

extern "C" void TIM6_IRQHandler() {
  MOTOR_ASSERT_HW(tim6_update_flag(), "TIMSTP->SR & TIM_SR_UIF");
  tim6_clear_update_flag();
  _raw_hnsec = _raw_hnsec + _overflow_hnsec;
}

uint64_t motor_timer_hnsec() {
  OS_ASSERT(_nanosec_per_tick > 0);

  irq_primask_disable();
  const uint64_t prev_output_copy = _prev_output;
  irq_primask_enable();

  uint64_t overflows_hnsec = 0;
  uint32_t counter = 0;
  do {
    overflows_hnsec = _raw_hnsec;
    counter = tim6_counter();
  } while (overflows_hnsec != _raw_hnsec);
  const uint64_t output = clock_hnsec(overflows_hnsec, counter);

  irq_primask_disable();
  if (_prev_output == prev_output_copy) {  // nobody returned a value in between
    OS_ASSERT(_prev_output <= output);
    _prev_output = output;
  }
  irq_primask_enable();
  return output;
}

namespace {

// Inside a motor interrupt nothing else of priority 0 runs: the overflow count cannot change while
// it is read, and the last value can be checked and updated without masking. Inline in the
// deadline's programming, which reads the clock on the path that commits a crossing.
[[gnu::always_inline]] inline uint64_t read_clock_from_isr() {
  const uint64_t overflows_hnsec = _raw_hnsec;
  const uint64_t output = clock_hnsec(overflows_hnsec, tim6_counter());
  OS_ASSERT(_prev_output <= output);
  _prev_output = output;
  return output;
}

}  // namespace

uint64_t motor_timer_hnsec_from_isr() {
  OS_ASSERT(_nanosec_per_tick > 0);
  return read_clock_from_isr();
}

namespace {

// Delays after the overhead up to this take one 32-bit division (4.3 s).
constexpr uint32_t SHORT_DELAY_LIMIT = UINT32_MAX / NSEC_PER_HNSEC;

uint32_t short_delay_ticks(uint32_t d) { return d * static_cast<uint32_t>(NSEC_PER_HNSEC) / _nanosec_per_tick; }

// The compare match this many ticks (at most one wrap) from now, its flag cleared, its interrupt on.
[[gnu::always_inline]] inline void set_compare_from_now(uint32_t ticks) {
  tim4_set_compare1(static_cast<uint16_t>(tim4_counter() + ticks));
  tim4_clear_compare1_flag();
  tim4_enable_compare1_irq(true);
}

// Ticks of the counter in a delay after the overhead, truncated.
int64_t delay_ticks(int64_t delay_hnsec) {
  int64_t d = delay_hnsec - OVERHEAD_HNSEC;
  if (d < 0) d = 0;
  if (d <= SHORT_DELAY_LIMIT) return short_delay_ticks(static_cast<uint32_t>(d));
  return static_cast<int64_t>(udiv_trunc(static_cast<uint64_t>(d) * NSEC_PER_HNSEC, _nanosec_per_tick));
}

// Programs the compare for a delay; the caller keeps the motor interrupts out (or is one of them).
void arm(int64_t delay_hnsec) {
  const int64_t ticks = delay_ticks(delay_hnsec);
  int64_t first_offset = ticks;
  _remaining_ticks = 0;
  if (ticks >= static_cast<int64_t>(TICKS_PER_OVERFLOW)) {
    _remaining_ticks = ticks - MAX_COMPARE_OFFSET;
    first_offset = MAX_COMPARE_OFFSET;
  }
  if (delay_hnsec <= IMMEDIATE_DELAY_HNSEC) {
    tim4_enable_compare1_irq(true);
    tim4_force_compare1();
  } else {
    set_compare_from_now(static_cast<uint32_t>(first_offset));
  }
}

// arm for the usual deadline of the motor interrupts, neither immediate nor beyond one wrap of the
// counter, inline and in 32 bits; false, having done nothing, for any other delay.
[[gnu::always_inline]] inline bool arm_short(int64_t delay_hnsec) {
  if (delay_hnsec <= IMMEDIATE_DELAY_HNSEC || delay_hnsec > SHORT_DELAY_LIMIT + OVERHEAD_HNSEC) return false;
  const uint32_t ticks = short_delay_ticks(static_cast<uint32_t>(delay_hnsec - OVERHEAD_HNSEC));
  if (ticks >= TICKS_PER_OVERFLOW) return false;
  _remaining_ticks = 0;
  set_compare_from_now(ticks);
  return true;
}

}  // namespace

void motor_timer_set_relative(int64_t delay_hnsec) {
  OS_ASSERT(_nanosec_per_tick > 0);
  irq_primask_disable();
  arm(delay_hnsec);
  irq_primask_enable();
}

void motor_timer_set_relative_from_isr(int64_t delay_hnsec) {
  OS_ASSERT(_nanosec_per_tick > 0);
  if (!arm_short(delay_hnsec)) arm(delay_hnsec);
}

int64_t motor_timer_set_absolute(uint64_t timestamp_hnsec) {
  OS_ASSERT(_nanosec_per_tick > 0);
  const auto delta = static_cast<int64_t>(timestamp_hnsec - read_clock_from_isr());
  const int64_t delay = delta >= 1 ? delta : 0;
  if (!arm_short(delay)) arm(delay);
  return delta;
}

void motor_timer_cancel() {
  tim4_enable_compare1_irq(false);
  tim4_clear_compare1_flag();
}

void motor_timer_hndelay(int hnsecs) {
  const int64_t wait_hnsec = hnsecs > OVERHEAD_HNSEC ? hnsecs - OVERHEAD_HNSEC : 0;
  uint64_t now = motor_timer_hnsec();
  const uint64_t deadline = now + static_cast<uint64_t>(wait_hnsec);
  while (now < deadline) {
    core_spin_hint();
    now = motor_timer_hnsec();
  }
}

extern "C" void TIM4_IRQHandler() {
  if (!tim4_compare1_flag() || !tim4_compare1_irq_enabled()) return;  // spurious
  tim4_clear_compare1_flag();
  const int64_t remaining = _remaining_ticks;  // one read: nothing else changes it meanwhile
  if (remaining < MIN_REMAINING_TICKS) {
    tim4_enable_compare1_irq(false);
    motor_timer_callback(motor_timer_hnsec_from_isr() - CALLBACK_TIMESTAMP_LAG_HNSEC);
  } else if (remaining < static_cast<int64_t>(TICKS_PER_OVERFLOW)) {
    tim4_set_compare1(static_cast<uint16_t>(tim4_compare1() + remaining));
    _remaining_ticks = 0;
  } else {
    _remaining_ticks = remaining - static_cast<int64_t>(TICKS_PER_OVERFLOW);  // one more full wrap
  }
}
