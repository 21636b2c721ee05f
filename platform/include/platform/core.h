// Cortex-M3 core access: the global interrupt mask, the special registers and the fault status
// registers read by the panic report, the system reset request and barriers.
#pragma once

#include <cstdint>

uint32_t __get_PRIMASK();
void __disable_irq();
void __enable_irq();
void __set_PRIMASK(uint32_t value);

struct CoreRegisters {
  uint32_t control, ipsr, apsr, xpsr, primask, basepri, faultmask;
  uint32_t psp, msp;
};
struct ExceptionFrame {
  uint32_t r0, r1, r2, r3, r12, lr, pc, psr;
};
struct SystemControlBlock {
  uint32_t aircr, scr, ccr, shcsr, cfsr, hfsr, dfsr, mmfar, bfar, afsr;
};

CoreRegisters core_read_registers();
ExceptionFrame core_read_frame(uint32_t stack_pointer);
SystemControlBlock core_read_scb();
bool core_debugger_attached();  // DHCSR C_DEBUGEN
void core_breakpoint();
void core_dsb();
uint32_t core_read_aircr();
void core_write_aircr(uint32_t value);
// Tells the core that software is spinning on a condition (a busy-wait); lets simulated time pass.
void core_spin_hint();

// Interrupt controller: enables an interrupt line with the given priority (0 highest, 15 lowest).
void nvicEnableVector(int irq, uint32_t priority);
void nvicDisableVector(int irq);

// The backend may define functions above inline (the board does for those on interrupt paths).
#include "platform_hal/core.h"
