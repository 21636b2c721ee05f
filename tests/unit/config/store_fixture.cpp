/*
 * Builds, writes and reads back store images in the simulated flash, and starts the store in other
 * processes to see what a fresh start gives. Two jobs are registered during static initialization;
 * the child process runs one by name and prints its result as text, which parameters() and
 * load_in_new_process() parse in the parent. Floats cross over in hexadecimal form, so they
 * compare exactly. Helpers that read the live store need it started in this process, while those
 * that use the parameter table or raw flash do not.
 */
#include "store_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "board/board.h"
#include "flash_sim.h"
#include "fresh_process.h"
#include "platform/flash.h"
#include "ram_config_storage.h"
#include "temp_dir.h"
#include "vexlo_chibios/config/crc32.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace store_test {

std::vector<float> defaults() {
  std::vector<float> v;
  for (const Parameter& p : parameters()) v.push_back(p.default_);
  return v;
}

uint32_t value_crc(const std::vector<float>& values) {
  // Covers just the values, 46 * 4 = 184 bytes for the firmware's table. The layout hash is not
  // included, so an image can fail one check and pass the other.
  return os::config::crc32(values.data(), static_cast<int>(values.size() * sizeof(float)));
}

uint32_t address_of(Copy copy) { return copy == Copy::primary ? board::ConfigStorageAddress : board::ConfigBackupStorageAddress; }

int start_on_board_copies() {
  // Static, so that both backends outlive this call and stay valid while the store uses them. A
  // second call in a process whose store has started halts inside init.
  static os::stm32::ConfigStorageBackend primary(board::ConfigStorageAddress, board::ConfigStorageSize);
  static os::stm32::ConfigStorageBackend backup(board::ConfigBackupStorageAddress, board::ConfigStorageSize);
  return os::config::init(&primary, &backup);
}

void poke_image(uint32_t layout_hash, uint32_t crc, const std::vector<float>& values, Copy copy) {
  // Starting from 0xFF leaves the bytes behind the image as erased flash would read. The header
  // takes 8 bytes, so the 1024-byte region has room for at most 254 floats.
  std::vector<uint8_t> bytes(board::ConfigStorageSize, 0xFF);
  std::memcpy(bytes.data(), &layout_hash, 4);
  std::memcpy(bytes.data() + 4, &crc, 4);
  std::memcpy(bytes.data() + 8, values.data(), values.size() * sizeof(float));
  // Poking does not count as a flash operation, so tests can prepare images and still expect a
  // count of 0 after a start-up.
  sim::flash_poke(address_of(copy), bytes.data(), bytes.size());
}

void poke_image(uint32_t layout_hash, const std::vector<float>& values, Copy copy) {
  poke_image(layout_hash, value_crc(values), values, copy);
}

void erase_copies() {
  const std::vector<uint8_t> erased(board::ConfigStorageSize, 0xFF);
  for (Copy copy : {Copy::primary, Copy::backup}) sim::flash_poke(address_of(copy), erased.data(), erased.size());
}

std::vector<uint8_t> region(Copy copy) {
  const uint8_t* p = flash_memory(address_of(copy));
  return {p, p + board::ConfigStorageSize};
}

std::vector<float> current_values() {
  // The store must be started first, since configNameByIndex halts before that.
  std::vector<float> v;
  for (int i = 0; configNameByIndex(i) != nullptr; i++) v.push_back(configGet(configNameByIndex(i)));
  return v;
}

std::string temp_flash_file() { return test::temp_dir("store") + "/flash.bin"; }

namespace {

// A fresh start on an erased store: every descriptor, one a line.
int print_parameters(const std::string&, FILE* out) {
  static test::RamConfigStorage erased;
  // A layout mismatch is the normal result on erased storage; with anything else the values might
  // not be the defaults, so the job fails.
  if (os::config::init(&erased) != os::config::InitCodeLayoutMismatch) return 1;
  for (int i = 0; configNameByIndex(i) != nullptr; i++) {
    ConfigParam d{};
    if (configGetDescr(configNameByIndex(i), &d) != 0) return 1;
    // The %a format writes the exact binary value, which strtof reads back without loss. Fields
    // are separated by spaces, so the parser relies on names having none.
    fprintf(out, "%s %d %a %a %a\n", d.name, static_cast<int>(d.type), static_cast<double>(d.default_), static_cast<double>(d.min),
            static_cast<double>(d.max));
  }
  return 0;
}

// A fresh start on a flash file: the result of the start-up, then every value.
int print_loaded(const std::string& flash_file, FILE* out) {
  // The file has to be attached before the start, because init reads the flash straight away.
  sim::flash_use_file(flash_file.c_str());
  fprintf(out, "%d\n", start_on_board_copies());
  for (float v : current_values()) fprintf(out, "%a\n", static_cast<double>(v));
  return 0;
}

// The initializer runs before main, so a child process finds the jobs by name however it is
// started. The second registration depends on the first returning true.
const bool g_jobs_registered =
    test::register_fresh_job("store_parameters", print_parameters) && test::register_fresh_job("store_load", print_loaded);

}  // namespace

const std::vector<Parameter>& parameters() {
  static const std::vector<Parameter> table = [] {
    std::vector<Parameter> read;
    std::istringstream in(test::run_in_fresh_process("store_parameters", ""));
    Parameter p{};
    int type = 0;
    std::string default_, min, max;
    // The numbers are read as strings and converted by strtof, because stream extraction into a
    // float does not reliably accept hexadecimal notation.
    while (in >> p.name >> type >> default_ >> min >> max) {
      p.type = static_cast<ConfigDataType>(type);
      p.default_ = std::strtof(default_.c_str(), nullptr);
      p.min = std::strtof(min.c_str(), nullptr);
      p.max = std::strtof(max.c_str(), nullptr);
      read.push_back(p);
    }
    // An empty table would let loops over the parameters pass without checking anything.
    EXPECT_FALSE(read.empty()) << "no parameters from a fresh start";
    return read;
  }();
  return table;
}

Loaded load_in_new_process(const std::string& flash_file) {
  Loaded loaded;
  std::istringstream in(test::run_in_fresh_process("store_load", flash_file));
  in >> loaded.init_result;
  std::string line;
  while (in >> line) loaded.values.push_back(std::strtof(line.c_str(), nullptr));
  return loaded;
}

}  // namespace store_test
