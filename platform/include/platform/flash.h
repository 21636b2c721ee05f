// The embedded flash and its controller: 256 KiB from 0x08000000 in 2 KiB pages, programmed in
// half-words. The functions are the controller's registers (FLASH_SR, FLASH_CR, FLASH_AR,
// FLASH_KEYR) and the array itself; the sequencing (unlock, mode bits, waiting while busy) is the
// caller's, as on the chip:
//   unlock: KEY1 then KEY2 into KEYR while CR reads LOCK; a wrong key keeps it locked until reset;
//   page erase: CR = PER, AR = any address of the page, CR = PER | STRT, wait while SR has BSY;
//   programming: CR = PG, then one half-word store per cell, waiting while BSY after each.
// Programming a cell that is not erased (0xFFFF) leaves it unchanged and sets PGERR, except that
// 0x0000 may always be written. Writes while locked are ignored. All functions are cheap and may be
// called with interrupts disabled; none blocks.
#pragma once

#include <cstdint>

constexpr uint32_t FLASH_BASE_ADDRESS = 0x08000000U;
constexpr uint32_t FLASH_TOTAL_SIZE = 256U * 1024U;
constexpr uint32_t FLASH_PAGE_SIZE = 2048U;

constexpr uint32_t FLASH_SR_BSY = 1U << 0;
constexpr uint32_t FLASH_SR_PGERR = 1U << 2;
constexpr uint32_t FLASH_SR_WRPRTERR = 1U << 4;
constexpr uint32_t FLASH_SR_EOP = 1U << 5;

constexpr uint32_t FLASH_CR_PG = 1U << 0;
constexpr uint32_t FLASH_CR_PER = 1U << 1;
constexpr uint32_t FLASH_CR_STRT = 1U << 6;
constexpr uint32_t FLASH_CR_LOCK = 1U << 7;

constexpr uint32_t FLASH_KEY1 = 0x45670123U;
constexpr uint32_t FLASH_KEY2 = 0xCDEF89ABU;

uint32_t flash_sr_read();
// Clears the given flags among EOP, PGERR and WRPRTERR (write one to clear).
void flash_sr_clear(uint32_t bits);
uint32_t flash_cr_read();
void flash_cr_write(uint32_t value);
void flash_ar_write(uint32_t address);
void flash_keyr_write(uint32_t key);
// A half-word store to an even address of the array: programs it while CR has PG.
void flash_halfword_write(uint32_t address, uint16_t value);
// The array as read-only memory at an absolute address (reads of the array never fail).
const uint8_t* flash_memory(uint32_t address);
