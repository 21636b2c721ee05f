// The embedded flash controller (FLASH_SR, FLASH_CR, FLASH_AR, FLASH_KEYR) and the array. Erasing
// and programming need the internal RC oscillator running, which clock_init leaves on.
#include "platform/flash.h"

#include "platform_hal/registers.h"

uint32_t flash_sr_read() { return reg::flash().sr; }
void flash_sr_clear(uint32_t bits) { reg::flash().sr = bits & (FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR); }
uint32_t flash_cr_read() { return reg::flash().cr; }
void flash_cr_write(uint32_t value) { reg::flash().cr = value; }
void flash_ar_write(uint32_t address) { reg::flash().ar = address; }
void flash_keyr_write(uint32_t key) { reg::flash().keyr = key; }

void flash_halfword_write(uint32_t address, uint16_t value) { *reinterpret_cast<volatile uint16_t*>(address) = value; }

const uint8_t* flash_memory(uint32_t address) { return reinterpret_cast<const uint8_t*>(address); }
