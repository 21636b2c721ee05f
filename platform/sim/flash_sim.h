// The simulated flash as the host program and the tests see it. The array is backed by a file
// that holds the whole 256 KiB image (offset 0 = 0x08000000), so an image dumped from a board can
// be used and a store written here can be programmed into one; test programs use memory instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Backs the array by this file from now on, created erased when missing; exits with a message when
// the file cannot be used or is not exactly one flash image long.
void flash_use_file(const char* path);
// Backs the array by the user's own file, $XDG_STATE_HOME/torvin/flash.bin (or
// ~/.local/state/torvin/flash.bin), making its folders; torvin-sim's choice without --flash.
void flash_use_default_file();
// Backs the array by memory, erased (test programs start this way).
void flash_use_memory();
// Writes bytes straight into the array, as a programming tool would (tests use it to damage or
// prepare images); kept in the backing file.
void flash_poke(uint32_t address, const void* data, size_t len);
// Power loss: after this many more page erases or half-word programs the array stops changing, as
// if the supply failed there; the firmware keeps running on. flash_restore_power() ends it.
// (TORVIN_SIM_POWER_CUT_AFTER=N in the environment instead ends the process at the operation after
// the N-th since its start, with exit status 6; see flash.cpp.)
void flash_cut_power_after(unsigned operations);
void flash_restore_power();
// Page erases and half-word programs that changed the array since start.
uint64_t flash_operation_count();

}  // namespace sim
