// The store across restarts of the firmware on a flash file: each load runs in a new process, with
// fresh static state, as the board starts after a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "board/board.h"
#include "flash_sim.h"
#include "store_fixture.h"

namespace {

using store_test::Copy;
using store_test::defaults;
using store_test::load_in_new_process;

constexpr uint32_t LAYOUT_HASH = 0xFEB274D0U;

void set_all(const std::vector<float>& values) {
  for (int i = 0; configNameByIndex(i) != nullptr; i++) ASSERT_EQ(configSet(configNameByIndex(i), values[i]), 0) << configNameByIndex(i);
}

// Values different from the defaults wherever the ranges allow.
std::vector<float> changed_values() {
  std::vector<float> v;
  for (const auto& p : store_test::parameters()) v.push_back(p.default_ == p.max ? p.min : p.max);
  return v;
}

TEST(Restart, SavedValuesComeBackAfterARestart) {
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  ASSERT_EQ(store_test::start_on_board_copies(), os::config::InitCodeLayoutMismatch);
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

// The file is the chip's flash: the image at 0x0803FC00 as before, the same bytes again in the
// page below at 0x0803F400, everything else erased.
TEST(Restart, FlashFileHoldsBothCopiesAtTheBoardsOffsets) {
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  ASSERT_EQ(store_test::start_on_board_copies(), os::config::InitCodeLayoutMismatch);
  ASSERT_EQ(configSet("pwm_enable", 1), 0);
  ASSERT_EQ(configSave(), 0);
  std::ifstream in(flash, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 256U * 1024U);
  const std::vector<uint8_t> image = store_test::region(Copy::primary);
  ASSERT_EQ(image[0], 0xD0) << "the layout hash, little-endian";
  std::vector<uint8_t> expected(256U * 1024U, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin() + 0x3FC00);
  std::copy(image.begin(), image.end(), expected.begin() + 0x3F400);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(file.data())));
}

// What the two copies hold when a save begins, and the values a start-up loads from them.
struct Before {
  const char* name;
  bool primary_valid;  // else damaged (a value changed under the old CRC)
  bool backup_valid;   // else erased
  bool backup_older;   // the backup holds values older than the primary's (a save cut earlier)
  unsigned commit;     // the first cut (operations done) that starts on the new values
};

// Saved values: never the defaults, so that falling back to them shows.
std::vector<float> saved_values(float rpmctl_p) {
  std::vector<float> v = defaults();
  v[0] = rpmctl_p;
  return v;
}
std::vector<float> older_values() { return saved_values(0.5F); }

void prepare(const Before& before, const std::vector<float>& old_values) {
  store_test::erase_copies();
  std::vector<float> damaged = old_values;
  damaged[3] += 1;  // keeps the old CRC: fails the value check
  if (before.primary_valid) {
    store_test::poke_image(LAYOUT_HASH, old_values, Copy::primary);
  } else {
    store_test::poke_image(LAYOUT_HASH, store_test::value_crc(old_values), damaged, Copy::primary);
  }
  if (before.backup_valid) store_test::poke_image(LAYOUT_HASH, before.backup_older ? older_values() : old_values, Copy::backup);
}

void PrintTo(const Before& before, std::ostream* os) { *os << before.name; }

class PowerLoss : public testing::TestWithParam<Before> {};

// A save cut short by a power failure after any number of its flash operations: the next start
// loads exactly the values of before the save or the new ones, switching from old to new once, and
// never the defaults, an older image or a mixture.
TEST_P(PowerLoss, EveryCutPointOfASaveStartsOnTheOldOrTheNewValues) {
  const Before& before = GetParam();
  const std::string flash = store_test::temp_flash_file();
  sim::flash_use_file(flash.c_str());
  const std::vector<float> old_values = saved_values(0.25F);
  prepare(before, old_values);
  ASSERT_EQ(store_test::start_on_board_copies(), os::config::InitCodeRestored);
  ASSERT_EQ(store_test::current_values(), old_values);
  const std::vector<float> new_values = changed_values();
  set_all(new_values);

  const uint64_t ops_before = sim::flash_operation_count();
  ASSERT_EQ(configSave(), 0);
  const unsigned save_ops = static_cast<unsigned>(sim::flash_operation_count() - ops_before);
  const unsigned image_ops = 1U + 46U * 2U + 2U + 2U;  // a page erase and the image's half-words
  EXPECT_EQ(save_ops, 2 * image_ops - (before.backup_valid ? 0U : 1U)) << "an erased backup needs no erase";

  unsigned first_new = save_ops;
  for (unsigned cut = 0; cut < save_ops; cut++) {
    prepare(before, old_values);
    sim::flash_cut_power_after(cut);
    EXPECT_NE(configSave(), 0) << "the save cannot complete";
    sim::flash_restore_power();
    const store_test::Loaded loaded = load_in_new_process(flash);
    ASSERT_EQ(loaded.init_result, os::config::InitCodeRestored) << "cut after " << cut;
    if (first_new == save_ops && loaded.values == new_values) first_new = cut;
    ASSERT_EQ(loaded.values, cut < first_new ? old_values : new_values) << "cut after " << cut << ", new from " << first_new;
  }
  EXPECT_EQ(first_new, before.commit);
}

INSTANTIATE_TEST_SUITE_P(Restart, PowerLoss,
                         // Backup first while the primary is valid: new once the primary is erased (operation 98, or 97
                         // when the erased backup needed no erase). Primary first otherwise: new once it is complete.
                         testing::Values(Before{"BothCopies", true, true, false, 98}, Before{"PrimaryOnly", true, false, false, 97},
                                         Before{"BackupOnly", false, true, false, 97},
                                         Before{"BackupOlderThanPrimary", true, true, true, 98}),
                         [](const testing::TestParamInfo<Before>& info) { return std::string(info.param.name); });

}  // namespace
