// Simulated TIM4 and TIM6: 16-bit up-counters on the 72 MHz timer clock (one master tick per clock)
// through their prescalers. The counter and the overflow and match flags are functions of virtual
// time, brought up to date whenever they are read, so code that reads them between an overflow
// and its interrupt (from another priority-0 interrupt) sees what the hardware would show. Events
// only raise the interrupt lines at the moments the flags get set.
#include "platform/motor_timers.h"

#include "board_sim.h"
#include "platform/irq.h"
#include "sim.h"

namespace {

constexpr sim::ticks_t COUNTER_MODULUS = 65536;
constexpr sim::ticks_t NEVER = ~sim::ticks_t{0};

// A free-running counter with a flag that hardware sets at one counter value in every wrap (TIM6:
// the overflow to 0, UIF; TIM4: the compare match, CC1IF), and the interrupt enable of that flag.
struct Timer {
  int irq = 0;
  bool running = false;
  sim::ticks_t prescale = 1;
  sim::ticks_t origin = 0;  // master tick at which the count was 0
  uint16_t flag_value = 0;  // counter value that sets the flag
  bool flag = false;
  sim::ticks_t next_flag_time = NEVER;
  bool irq_enabled = false;
  sim::Event event;

  sim::ticks_t count_index() const { return running ? (sim::now() - origin) / prescale : 0; }
  uint16_t counter() const { return static_cast<uint16_t>(count_index() % COUNTER_MODULUS); }
  sim::ticks_t wrap_ticks() const { return COUNTER_MODULUS * prescale; }

  // Sets the flag if its moment has come since the last look.
  void refresh() {
    if (sim::now() < next_flag_time) return;
    flag = true;
    next_flag_time += ((sim::now() - next_flag_time) / wrap_ticks() + 1) * wrap_ticks();
  }
  bool read_flag() {
    refresh();
    return flag;
  }
  void clear_flag() {
    refresh();
    flag = false;
  }
  // The next moment, after now, at which the counter steps to flag_value.
  void schedule_flag() {
    if (!running) {
      next_flag_time = NEVER;
      return;
    }
    const sim::ticks_t next = count_index() + 1;
    const sim::ticks_t ahead = (flag_value + COUNTER_MODULUS - next % COUNTER_MODULUS) % COUNTER_MODULUS;
    next_flag_time = origin + (next + ahead) * prescale;
  }
  // The line is raised when flag and enable are both set; the event tracks the next flag moment.
  void update_line() {
    refresh();
    if (irq_enabled && flag) sim::irq_pend(irq);
    if (irq_enabled && next_flag_time != NEVER) {
      sim::event_arm(event, next_flag_time);
    } else {
      sim::event_cancel(event);
    }
  }
  void start(uint16_t prescaler_minus_one, bool enable_irq) {
    prescale = static_cast<sim::ticks_t>(prescaler_minus_one) + 1;
    origin = sim::now();
    running = true;
    flag = false;
    irq_enabled = enable_irq;
    schedule_flag();
    update_line();
  }
  void reset() {
    sim::event_cancel(event);
    running = false;
    flag = false;
    irq_enabled = false;
    flag_value = 0;
    next_flag_time = NEVER;
  }
};

Timer g_tim4;  // flag: CC1IF at CCR1
Timer g_tim6;  // flag: UIF at the wrap to 0

void on_flag_moment(void* ctx) { static_cast<Timer*>(ctx)->update_line(); }

void attach() {
  g_tim4.irq = IRQ_TIM4;
  g_tim6.irq = IRQ_TIM6;
  g_tim4.event.fn = g_tim6.event.fn = on_flag_moment;
  g_tim4.event.ctx = &g_tim4;
  g_tim6.event.ctx = &g_tim6;
  sim::irq_attach(IRQ_TIM4, TIM4_IRQHandler);
  sim::irq_attach(IRQ_TIM6, TIM6_IRQHandler);
}
SIM_START_HOOK(attach);

}  // namespace

uint32_t motor_timers_clock_hz() { return static_cast<uint32_t>(sim::TICKS_PER_SECOND); }

void motor_timers_enable_and_reset() {
  g_tim4.reset();
  g_tim6.reset();
}

void tim4_start(uint16_t prescaler_minus_one) { g_tim4.start(prescaler_minus_one, false); }
void tim6_start(uint16_t prescaler_minus_one) { g_tim6.start(prescaler_minus_one, true); }

uint16_t tim6_counter() { return g_tim6.counter(); }

bool tim6_update_flag() { return g_tim6.read_flag(); }
void tim6_clear_update_flag() { g_tim6.clear_flag(); }

uint16_t tim4_counter() { return g_tim4.counter(); }
uint16_t tim4_compare1() { return g_tim4.flag_value; }

void tim4_set_compare1(uint16_t value) {
  g_tim4.refresh();  // a match that already happened stays flagged
  g_tim4.flag_value = value;
  g_tim4.schedule_flag();
  g_tim4.update_line();
}

bool tim4_compare1_flag() { return g_tim4.read_flag(); }
void tim4_clear_compare1_flag() { g_tim4.clear_flag(); }

bool tim4_compare1_irq_enabled() { return g_tim4.irq_enabled; }

void tim4_enable_compare1_irq(bool enable) {
  g_tim4.irq_enabled = enable;
  g_tim4.update_line();
}

void tim4_force_compare1() {
  g_tim4.flag = true;
  g_tim4.update_line();
}
