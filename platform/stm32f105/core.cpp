// Cortex-M3 core access for the portable code: masks, special and fault registers, reset request,
// interrupt lines.
#include "platform/core.h"

#include "platform/image_layout.h"
#include "platform_hal/cortex.h"
#include "platform_hal/registers.h"

namespace {

// Declared without a general body, so an index that has no specialisation fails to link. The
// register name is part of the mrs instruction, which is why each register needs its own function.
template <unsigned N>
uint32_t read_special();
#define CORE_SPECIAL_REGISTER(index, name)   \
  template <>                                \
  uint32_t read_special<index>() {           \
    uint32_t v;                              \
    asm volatile("mrs %0, " name : "=r"(v)); \
    return v;                                \
  }
CORE_SPECIAL_REGISTER(0, "control")
CORE_SPECIAL_REGISTER(1, "ipsr")
CORE_SPECIAL_REGISTER(2, "apsr")
CORE_SPECIAL_REGISTER(3, "xpsr")
CORE_SPECIAL_REGISTER(4, "primask")
CORE_SPECIAL_REGISTER(5, "basepri")
CORE_SPECIAL_REGISTER(6, "faultmask")
CORE_SPECIAL_REGISTER(7, "psp")
CORE_SPECIAL_REGISTER(8, "msp")
#undef CORE_SPECIAL_REGISTER

}  // namespace

CoreRegisters core_read_registers() {
  // The initialisers must follow the member order of CoreRegisters. They are read one after
  // another, so the result is not a single instant.
  return CoreRegisters{read_special<0>(), read_special<1>(), read_special<2>(), read_special<3>(), read_special<4>(),
                       read_special<5>(), read_special<6>(), read_special<7>(), read_special<8>()};
}

// An unusable pointer yields a zeroed frame. The limit is subtracted from RAM_END rather than
// added to the pointer, which could wrap near the top of the address space; the whole frame must
// fit below RAM_END.
ExceptionFrame core_read_frame(uint32_t stack_pointer) {
  // A stack pointer outside RAM (never set, or run off the end) is not followed.
  if (stack_pointer < RAM_ADDRESS || stack_pointer > RAM_END - sizeof(ExceptionFrame) || (stack_pointer & 3U) != 0) return ExceptionFrame{};
  return *reinterpret_cast<const ExceptionFrame*>(stack_pointer);
}

SystemControlBlock core_read_scb() {
  const reg::Scb& s = reg::scb();
  return SystemControlBlock{s.aircr, s.scr, s.ccr, s.shcsr, s.cfsr, s.hfsr, s.dfsr, s.mmfar, s.bfar, s.afsr};
}

bool core_debugger_attached() { return (reg::dhcsr() & reg::DHCSR_C_DEBUGEN) != 0; }
void core_breakpoint() { asm volatile("bkpt #0"); }
void core_dsb() { cortex::dsb(); }
uint32_t core_read_aircr() { return reg::scb().aircr; }
// The processor ignores a write whose upper half lacks the register key, so the caller has to
// include it in value.
void core_write_aircr(uint32_t value) { reg::scb().aircr = value; }
void core_spin_hint() {}

void nvicEnableVector(int irq, uint32_t priority) {
  reg::Nvic& nvic = reg::nvic();
  const auto n = static_cast<unsigned>(irq);
  // The priority is set and a stale request dropped before the line is enabled; otherwise the
  // handler could run at once for an old event or at the wrong priority.
  nvic.ipr[n] = reg::nvic_priority_byte(priority);
  nvic.icpr[n / 32U] = 1U << (n % 32U);
  // Writing ones affects just those lines, so no read is needed. Interrupt 37 is bit 5 of word 1.
  nvic.iser[n / 32U] = 1U << (n % 32U);
}

void nvicDisableVector(int irq) {
  reg::Nvic& nvic = reg::nvic();
  const auto n = static_cast<unsigned>(irq);
  // Disabling comes first, as a request arriving after the pending bit was cleared could otherwise
  // still run the handler.
  nvic.icer[n / 32U] = 1U << (n % 32U);
  nvic.icpr[n / 32U] = 1U << (n % 32U);
}
