// Special-register access and barriers of the Cortex-M3, for the board layer.
#pragma once

#include <cstdint>

#include "platform/irq.h"

namespace cortex {

// BASEPRI value of the kernel's lock: masks NVIC priorities KERNEL_MASK_PRIORITY..15.
constexpr uint32_t KERNEL_BASEPRI = KERNEL_MASK_PRIORITY << 4;

inline void set_basepri(uint32_t value) { asm volatile("msr basepri, %0" ::"r"(value) : "memory"); }
inline uint32_t get_basepri() {
  uint32_t v;
  asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline uint32_t get_primask() {
  uint32_t v;
  asm volatile("mrs %0, primask" : "=r"(v));
  return v;
}
inline void set_primask(uint32_t value) { asm volatile("msr primask, %0" ::"r"(value) : "memory"); }
inline void disable_irq() { asm volatile("cpsid i" ::: "memory"); }
inline void enable_irq() { asm volatile("cpsie i" ::: "memory"); }
// Exception number being served; 0 in thread mode.
inline uint32_t get_ipsr() {
  uint32_t v;
  asm volatile("mrs %0, ipsr" : "=r"(v));
  return v;
}
inline void dsb() { asm volatile("dsb" ::: "memory"); }
inline void isb() { asm volatile("isb" ::: "memory"); }

}  // namespace cortex
