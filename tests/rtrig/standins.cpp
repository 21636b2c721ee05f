// What the real-time code stands on outside itself, for the rig: the kernel calls it makes during
// set-up, the parameter store at its defaults, console output, the halt path, the interrupt
// controller, and the half of the PWM timers' driver that sets them up. The set-up waits on the
// hardware (the timers' synchronous start, the end of the ADC calibration), which the rig plays
// here. The register accessors of the interrupt paths are the board's own.
#include <cstdarg>
#include <cstdio>

#include "motor/realtime/adc.h"
#include "platform/adc_hal.h"
#include "platform/core.h"
#include "platform/irq.h"
#include "platform/kernel.h"
#include "platform/pwm_timers.h"
#include "platform_hal/registers.h"
#include "rig.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"

// ---- kernel and system support ----

void chSysDisable() {}
void chSysEnable() {}
void chSysSuspend() {}

namespace {
tprio_t _priority = NORMALPRIO;
}

tprio_t chThdSetPriority(tprio_t newprio) {
  const tprio_t old = _priority;
  _priority = newprio;
  return old;
}

int usleep(uint32_t) { return 0; }

// The debug reports are hashed on the host only (the replay test); the emulated board prints
// nothing and keeps the C library's formatter out of its image.
extern "C" int printf(const char* format, ...) {
#if defined(__arm__)
  (void)format;
  return 0;
#else
  if (!rtrig::console_capturing()) return 0;
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  rtrig::console_write(text);
  return n;
#endif
}

extern "C" void __assert_func(const char* file, int line, const char*, const char* expr) {
  (void)file;
  (void)line;
  rtrig::halt(expr);
}

namespace os {
void panic(const char* reason) { rtrig::halt(reason); }
}  // namespace os

// ---- parameters: the defaults ----

namespace {
constexpr unsigned MAX_PARAMS = 32;
const ConfigParam* _params[MAX_PARAMS];
unsigned _num_params = 0;

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}
}  // namespace

void configRegisterParam_(const ConfigParam* param) {
  if (_num_params == MAX_PARAMS) rtrig::halt("rig: too many parameters");
  _params[_num_params++] = param;
}

float configGet(const char* name) {
  for (unsigned i = 0; i < _num_params; i++) {
    if (same(_params[i]->name, name)) return _params[i]->default_;
  }
  rtrig::halt("rig: unknown parameter");
}

// ---- board: input conversions (revision 0), interrupt controller, core ----

float motor_adc_convert_input_voltage(int raw) { return static_cast<float>(raw) * (3.3F / 4096.0F) * (11300.0F / 1300.0F); }
float motor_adc_convert_input_current(int raw) { return static_cast<float>(raw) * (3.3F / 4096.0F) / 10.0F / 0.005F; }

void nvicEnableVector(int irq, uint32_t priority) {
  if (priority != MOTOR_IRQ_PRIORITY_MASK) rtrig::halt("rig: a motor interrupt below the top priority");
  (void)irq;
}
void nvicDisableVector(int) {}

// The converters finish their calibration while the firmware waits for it.
void core_spin_hint() {
  constexpr uint32_t CAL_BITS = ADC_CR2_CAL | ADC_CR2_RSTCAL;
  reg::adc1().cr2 = reg::adc1().cr2 & ~CAL_BITS;
  reg::adc2().cr2 = reg::adc2().cr2 & ~CAL_BITS;
}

#if !defined(__arm__)
// The interrupt mask of a processor that runs the rig without one.
namespace {
uint32_t _primask = 0;
}
uint32_t __get_PRIMASK() { return _primask; }
void __disable_irq() { _primask = 1; }
void __enable_irq() { _primask = 0; }
void __set_PRIMASK(uint32_t value) { _primask = value; }
#endif

// ---- PWM timers: set-up ----

uint32_t pwm_timers_clock_hz() { return 72000000; }
void pwm_timers_enable_and_reset() {}
void pwm_timers_configure(uint16_t top) {
  reg::tim1().arr = top;
  reg::tim2().arr = top;
}
void tim1_set_dead_time(uint8_t ticks) { reg::tim1().bdtr = ticks; }
void pwm_timers_generate_update() {}
void tim1_set_trigger_output(Tim1TriggerOutput) {}
void tim2_set_slave_mode(Tim2SlaveMode) {}
// TIM1 starts TIM2 through its trigger output in the same clock.
void tim1_start() {
  reg::tim1().cr1 = reg::tim1().cr1 | reg::TIM_CR1_CEN;
  reg::tim2().cr1 = reg::tim2().cr1 | reg::TIM_CR1_CEN;
}
bool tim1_running() { return (reg::tim1().cr1 & reg::TIM_CR1_CEN) != 0; }
bool tim2_running() { return (reg::tim2().cr1 & reg::TIM_CR1_CEN) != 0; }
