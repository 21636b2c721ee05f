// The store across restarts of the firmware on a flash file: each load runs in a new process, with
// fresh static state, as the board starts after a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "board/board.h"
#include "flash_sim.h"
#include "store_fixture.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace {

using store_test::defaults;
using store_test::load_in_new_process;

os::stm32::ConfigStorageBackend g_backend(board::ConfigStorageAddress, board::ConfigStorageSize);

void set_all(const std::vector<float>& values) {
  for (int i = 0; configNameByIndex(i) != nullptr; i++) ASSERT_EQ(configSet(configNameByIndex(i), values[i]), 0) << configNameByIndex(i);
}

// Values different from the defaults wherever the ranges allow.
std::vector<float> changed_values() {
  std::vector<float> v;
  for (const auto& p : store_test::PARAMETERS) v.push_back(p.default_ == p.max ? p.min : p.max);
  return v;
}

TEST(Restart, SavedValuesComeBackAfterARestart) {
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  ASSERT_EQ(os::config::init(&g_backend), os::config::InitCodeLayoutMismatch);
  EXPECT_EQ(load_in_new_process(flash).init_result, os::config::InitCodeLayoutMismatch) << "not saved yet";

  set_all(changed_values());
  ASSERT_EQ(configSave(), 0);
  const store_test::Loaded loaded = load_in_new_process(flash);
  EXPECT_EQ(loaded.init_result, os::config::InitCodeRestored);
  EXPECT_EQ(loaded.values, changed_values());

  ASSERT_EQ(configErase(), 0);
  const store_test::Loaded erased = load_in_new_process(flash);
  EXPECT_EQ(erased.init_result, os::config::InitCodeLayoutMismatch);
  EXPECT_EQ(erased.values, defaults());
}

TEST(Restart, FlashFileHoldsTheImageAtTheBoardsOffset) {
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  ASSERT_EQ(os::config::init(&g_backend), os::config::InitCodeLayoutMismatch);
  ASSERT_EQ(configSet("pwm_enable", 1), 0);
  ASSERT_EQ(configSave(), 0);
  std::ifstream in(flash, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 256U * 1024U);
  const std::vector<uint8_t> region = store_test::region();
  EXPECT_EQ(std::memcmp(file.data() + (board::ConfigStorageAddress - 0x08000000U), region.data(), region.size()), 0);
  for (size_t i = 0; i < 0x3F800; i++) ASSERT_EQ(static_cast<uint8_t>(file[i]), 0xFF) << "offset " << i;
}

// A save cut short by a power failure after any number of flash operations loads, at the next
// start, either exactly the values of a complete image or the defaults, never a mixture.
TEST(Restart, PowerLossDuringASaveNeverLoadsWrongValues) {
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  ASSERT_EQ(os::config::init(&g_backend), os::config::InitCodeLayoutMismatch);
  const std::vector<float> old_values = defaults();
  ASSERT_EQ(configSave(), 0);
  std::vector<float> new_values = changed_values();
  set_all(new_values);

  const uint64_t ops_before = sim::flash_operation_count();
  ASSERT_EQ(configSave(), 0);
  const unsigned save_ops = static_cast<unsigned>(sim::flash_operation_count() - ops_before);
  EXPECT_EQ(save_ops, 1U + 2U + 2U + 46U * 2U) << "one page erase and the image's half-words";

  unsigned defaults_seen = 0;
  for (unsigned cut = 0; cut < save_ops; cut++) {
    set_all(old_values);
    ASSERT_EQ(configSave(), 0);
    set_all(new_values);
    sim::flash_cut_power_after(cut);
    EXPECT_NE(configSave(), 0) << "the save cannot complete";
    sim::flash_restore_power();
    const store_test::Loaded loaded = load_in_new_process(flash);
    if (loaded.init_result == os::config::InitCodeRestored) {
      EXPECT_EQ(loaded.values, cut == 0 ? old_values : new_values) << "cut after " << cut;
    } else {
      EXPECT_TRUE(loaded.init_result == os::config::InitCodeLayoutMismatch || loaded.init_result == os::config::InitCodeCRCMismatch) << loaded.init_result;
      EXPECT_EQ(loaded.values, defaults()) << "cut after " << cut;
      defaults_seen++;
    }
  }
  EXPECT_EQ(defaults_seen, save_ops - 1) << "only a save not yet begun keeps the old image";
}

}  // namespace
