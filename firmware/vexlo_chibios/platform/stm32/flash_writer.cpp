/*
 * Programs and erases flash inside a scoped session that holds the controller unlocked and
 * interrupts masked. A write first checks that the target is blank, then programs half-words one
 * at a time, and compares the result after the session has closed. An erase leaves that comparison
 * to its caller.
 */
#include "vexlo_chibios/platform/stm32/flash_writer.h"

#include <cstring>

#include "platform/core.h"
#include "platform/flash.h"
#include "vexlo_chibios/sys/sys.h"

namespace os::stm32 {

namespace {

// Masks every interrupt, unlocks the controller and clears its flags; the destructor locks the
// controller again and restores the mask.
class ControllerSession {
 public:
  // The mask is saved before interrupts are disabled, so a caller that already had them masked
  // still has them masked afterwards.
  ControllerSession() : primask_(__get_PRIMASK()) {
    __disable_irq();
    FlashWriter::waitReady();
    if ((flash_cr_read() & FLASH_CR_LOCK) != 0) {
      flash_keyr_write(FLASH_KEY1);
      flash_keyr_write(FLASH_KEY2);
    }
    flash_sr_clear(FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR);
  }
  ~ControllerSession() {
    FlashWriter::waitReady();
    // Writing the lock bit alone also drops the program or erase mode bits. It follows the wait,
    // so no operation is still running, and precedes restoring the mask.
    flash_cr_write(FLASH_CR_LOCK);
    __set_PRIMASK(primask_);
  }
  ControllerSession(const ControllerSession&) = delete;
  ControllerSession& operator=(const ControllerSession&) = delete;

 private:
  const uint32_t primask_;
};

bool isBlank(uint32_t where, unsigned how_much) {
  const uint8_t* flash = flash_memory(where);
  for (unsigned i = 0; i < how_much; i++) {
    if (flash[i] != 0xFFU) return false;
  }
  return true;
}

uint16_t halfwordAt(const uint8_t* bytes, unsigned index, unsigned how_much) {
  const unsigned lo = index * 2;
  // Pads an odd tail with 0xFF: the three bytes AA BB CC become the half-words 0xBBAA and 0xFFCC.
  const uint8_t high = lo + 1 < how_much ? bytes[lo + 1] : 0xFFU;
  return static_cast<uint16_t>(bytes[lo] | (high << 8));
}

}  // namespace

void FlashWriter::waitReady() {
  uint32_t sr = flash_sr_read();
  while ((sr & FLASH_SR_BSY) != 0) {
    core_spin_hint();
    sr = flash_sr_read();
  }
  // Tests the status value that ended the loop, so errors are judged only once the operation has
  // finished.
  OS_ASSERT((sr & FLASH_SR_WRPRTERR) == 0);
  OS_ASSERT((sr & FLASH_SR_PGERR) == 0);
  flash_sr_clear(FLASH_SR_EOP);
}

bool FlashWriter::write(uint32_t where, const void* what, unsigned how_much) {
  OS_ASSERT(where != 0 && (where & 1U) == 0);
  OS_ASSERT(what != nullptr && (reinterpret_cast<uintptr_t>(what) & 1U) == 0);
  if (!isBlank(where, how_much)) return false;
  const auto* bytes = static_cast<const uint8_t*>(what);
  {
    ControllerSession session;
    flash_cr_write(FLASH_CR_PG);
    const unsigned halfwords = (how_much + 1) / 2;
    for (unsigned i = 0; i < halfwords; i++) {
      flash_halfword_write(where + i * 2, halfwordAt(bytes, i, how_much));
      waitReady();
    }
  }
  return std::memcmp(flash_memory(where), what, how_much) == 0;
}

void FlashWriter::erasePage(uint32_t address) {
  ControllerSession session;
  flash_cr_write(FLASH_CR_PER);
  flash_ar_write(address);
  // The start bit comes last, once erase mode and the page address are set.
  flash_cr_write(FLASH_CR_PER | FLASH_CR_STRT);
  waitReady();
}

}  // namespace os::stm32
