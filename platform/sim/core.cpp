// The simulated Cortex-M3 core: PRIMASK, the special registers the panic report reads, the reset
// request through AIRCR and the busy-wait hint.
#include "platform/core.h"

#include "kernel_sim.h"
#include "sim.h"

namespace {
constexpr uint32_t AIRCR_VECTKEY = 0x05FAU << 16;
constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA05U << 16;
constexpr uint32_t AIRCR_SYSRESETREQ = 1U << 2;
constexpr uint32_t AIRCR_PRIGROUP_MASK = 7U << 8;
uint32_t g_prigroup = 0;
// Nominal RAM addresses for the stack pointers the report shows.
constexpr uint32_t MAIN_STACK_TOP = 0x20000400U;
constexpr uint32_t PROCESS_STACK_BASE = 0x20001000U;
}  // namespace

uint32_t __get_PRIMASK() { return sim::primask(); }
void __disable_irq() { sim::set_primask(1); }
void __enable_irq() { sim::set_primask(0); }
void __set_PRIMASK(uint32_t value) { sim::set_primask(value); }

CoreRegisters core_read_registers() {
  CoreRegisters r{};
  const unsigned isr = sim::current_isr_priority();
  r.ipsr = sim::in_isr() ? 16U + isr : 0U;
  r.control = sim::in_isr() ? 0U : 2U;  // threads run on the process stack
  r.apsr = 0;
  r.xpsr = 0x01000000U | r.ipsr;
  r.primask = sim::primask();
  r.basepri = sim::basepri_level() << 4;
  r.faultmask = 0;
  r.psp = PROCESS_STACK_BASE + static_cast<uint32_t>(kernel_switch_count() % 64U) * 8U;
  r.msp = MAIN_STACK_TOP - 0x40U;
  return r;
}

ExceptionFrame core_read_frame(uint32_t) {
  // The simulator has no stacked exception frame: the report shows an empty one.
  ExceptionFrame f{};
  f.psr = 0x01000000U;
  return f;
}

SystemControlBlock core_read_scb() {
  SystemControlBlock s{};
  s.aircr = AIRCR_VECTKEYSTAT | g_prigroup;
  s.ccr = 0x200U;  // STKALIGN
  return s;
}

bool core_debugger_attached() { return false; }
void core_breakpoint() {}
void core_dsb() {}
uint32_t core_read_aircr() { return AIRCR_VECTKEYSTAT | g_prigroup; }

void core_write_aircr(uint32_t value) {
  if ((value & 0xFFFF0000U) != AIRCR_VECTKEY) return;  // writes without the key are ignored
  g_prigroup = value & AIRCR_PRIGROUP_MASK;
  if (value & AIRCR_SYSRESETREQ) sim::processor_reset("software");
}

void core_spin_hint() { sim::spin(sim::TICKS_PER_SECOND / 2000000); }  // half a microsecond

void nvicEnableVector(int irq, uint32_t priority) { sim::irq_enable(irq, priority); }
void nvicDisableVector(int irq) { sim::irq_disable(irq); }
