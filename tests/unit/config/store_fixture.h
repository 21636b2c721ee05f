// Shared by the parameter store tests: the firmware's parameter table as a fresh start declares
// it, images of the board's store region, and loading the store from a flash file in a fresh
// process, as the board does after a restart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo_chibios/config/config.h"

namespace store_test {

struct Parameter {
  std::string name;
  ConfigDataType type;
  float default_;
  float min;
  float max;
};
// Every parameter in stored order, read once from a fresh process (this one's store may not be
// started yet, and its descriptors are readable only once it is).
const std::vector<Parameter>& parameters();

std::vector<float> defaults();

// The board's two copies of the image: the primary (the only one before the backup existed) and
// the backup in the erase page below.
enum class Copy {
  primary,
  backup
};
uint32_t address_of(Copy copy);

// os::config::init over both copies, as board::init starts the store.
int start_on_board_copies();

// Writes an image into a copy's region as the board would hold it: the layout hash, the CRC of
// the values (or the given one) and the values; the rest erased.
void poke_image(uint32_t layout_hash, const std::vector<float>& values, Copy copy = Copy::primary);
void poke_image(uint32_t layout_hash, uint32_t value_crc, const std::vector<float>& values, Copy copy = Copy::primary);
uint32_t value_crc(const std::vector<float>& values);
void erase_copies();                                     // both regions back to 0xFF
std::vector<uint8_t> region(Copy copy = Copy::primary);  // a copy's 1024 bytes as they are in flash

std::vector<float> current_values();

// What a fresh start of the firmware on this flash file loads: the result of os::config::init and
// every value in registration order (in a fresh process).
struct Loaded {
  int init_result = 0;
  std::vector<float> values;
};
Loaded load_in_new_process(const std::string& flash_file);
std::string temp_flash_file();

}  // namespace store_test
