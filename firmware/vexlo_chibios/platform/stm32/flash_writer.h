// Programming and erasing the on-chip flash through its controller.
//
// Each operation runs with every interrupt masked (the motor's too), from unlocking the controller
// to locking it again: a page erase stalls the processor for about 20 ms, a half-word for about
// 50 us. Callable from any thread, never from an interrupt handler that must stay short.
#pragma once

#include <cstdint>

namespace os::stm32 {

class FlashWriter {
 public:
  // Programs how_much bytes from `what` at flash address `where` and returns whether the flash now
  // holds them. Both addresses must be even and non-null (assertion). The destination must be
  // blank (0xFF): over any other byte nothing is programmed and the result is false, so writing
  // over a used area never trips the controller's programming error. An odd length leaves the
  // byte after the last one erased.
  static bool write(uint32_t where, const void* what, unsigned how_much);
  // Erases the page that holds the address. The caller checks the result by reading.
  static void erasePage(uint32_t address);
  // Waits while the controller is busy, then clears its end-of-operation flag. A write-protection
  // or programming error reported meanwhile is a broken invariant and halts.
  static void waitReady();
};

}  // namespace os::stm32
