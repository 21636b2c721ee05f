// The parameter store on the board's flash region: image checks at start-up, validity rules and
// the registering/frozen life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

#include "board/board.h"
#include "flash_sim.h"
#include "platform/flash.h"
#include "ram_config_storage.h"
#include "store_fixture.h"
#include "vexlo_chibios/config/crc32.h"
#include "vexlo_chibios/config/float_eq.h"
#include "vexlo_chibios/config/param_order.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace {

using store_test::Copy;
using store_test::defaults;
using store_test::parameters;
using store_test::poke_image;

// The CRC of the parameter names, chained in registration order with no separators or terminators.
// Adding, renaming or reordering a parameter changes it, and images saved under the old hash are
// then rejected.
constexpr uint32_t LAYOUT_HASH = 0xFEB274D0U;

// A second backend on the primary's region, for the tests that pass their own pair of storages to
// init instead of calling start().
os::stm32::ConfigStorageBackend g_backend(board::ConfigStorageAddress, board::ConfigStorageSize);

int start() { return store_test::start_on_board_copies(); }

// The table comes from another process, so this works before the store is started here, when
// images are prepared. An unknown name fails the test and returns 0, which keeps the caller's
// indexing within the vector.
unsigned index_of(const char* name) {
  for (unsigned i = 0; i < parameters().size(); i++) {
    if (parameters()[i].name == name) return i;
  }
  ADD_FAILURE() << name;
  return 0;
}

// The common CRC-32 gives 0xCBF43926 for the same nine digits, so a library routine cannot simply
// replace this one: stored images and the layout hash depend on these exact results. An empty
// input gives 0, which is also the start value for chaining.
TEST(Crc32, CheckValues) {
  EXPECT_EQ(os::config::crc32("123456789", 9), 0x2DFD2D88U);
  EXPECT_EQ(os::config::crc32("abc", 3), 0xCA6598D0U);
  EXPECT_EQ(os::config::crc32("", 0), 0U);
  EXPECT_EQ(os::config::crc32Update(os::config::crc32("1234", 4), "56789", 5), 0x2DFD2D88U) << "continues";
  // A negative length is a programming error, so it halts instead of returning a code. The halt
  // shows up as exit code 3 with the failed condition on stderr.
  EXPECT_EXIT(os::config::crc32("x", -1), testing::ExitedWithCode(3), "len >= 0");
}

TEST(FloatEq, Closeness) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a, b;
    bool close;
  };
  // A float epsilon is about 1.19e-7, so near 14 ten of them allow a difference of about 1.7e-5:
  // 14.00001 passes and 14.0001 does not. Near 0 a relative limit shrinks to nothing, hence the
  // absolute one. Equal infinities count as close although their difference is NaN, and NaN is
  // close to nothing, itself included.
  const Case cases[] = {
      {14.0F, 14.00001F, true},  // ten epsilons relative
      {14.0F, 14.0001F, false},
      {0.0F, 1.1e-7F, true},  // one epsilon absolute
      {0.0F, 2.0e-7F, false},
      {1e30F, 1e30F * (1 + 5e-7F), true},
      {nan, nan, false},
      {nan, 1.0F, false},
      {inf, inf, true},
      {inf, -inf, false},
      {inf, 3.4028235e38F, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::float_eq::close(c.a, c.b), c.close) << c.a << " vs " << c.b;
    EXPECT_EQ(os::float_eq::close(c.b, c.a), c.close) << "symmetric";
  }
}

TEST(Store, FirstStartOnAnErasedRegionUsesDefaultsAndWritesNothing) {
  EXPECT_EQ(start(), os::config::InitCodeLayoutMismatch);
  EXPECT_EQ(store_test::current_values(), defaults());
  EXPECT_EQ(sim::flash_operation_count(), 0U);
}

// The names and their order are the stored layout: the layout hash pins them (a change loses the
// saved values of every device), and the order table places every declared name.
TEST(Store, DeclaresItsParametersInTheStoredLayout) {
  ASSERT_EQ(start(), os::config::InitCodeLayoutMismatch);
  uint32_t hash = 0;
  int count = 0;
  for (; configNameByIndex(count) != nullptr; count++) {
    const char* name = configNameByIndex(count);
    // The rank in the order table must equal the position actually given, so the layout follows
    // that table and not the order in which the registrations happen to run.
    EXPECT_EQ(os::config::registrationRank(name), count) << name;
    // Takes strlen bytes without the terminator, continuing from the hash of the names before; the
    // first round starts from 0.
    hash = os::config::crc32Update(hash, name, static_cast<int>(std::strlen(name)));
    ConfigParam d{};
    ASSERT_EQ(configGetDescr(name, &d), 0);
    EXPECT_TRUE(d.min <= d.default_ && d.default_ <= d.max) << name;
    EXPECT_EQ(configGet(name), d.default_) << name;
  }
  EXPECT_EQ(hash, LAYOUT_HASH);
  EXPECT_EQ(static_cast<size_t>(count), parameters().size()) << "a fresh start declares the same table";
  ConfigParam d{};
  // An unknown name is an ordinary error here, unlike in configGet, which halts on it.
  EXPECT_EQ(configGetDescr("no_such_param", &d), -2);
}

TEST(Store, SavedImageIsTheBoardsByteForByte) {
  ASSERT_EQ(start(), os::config::InitCodeLayoutMismatch);
  ASSERT_EQ(configSet("mot_num_poles", 12), 0);
  ASSERT_EQ(configSave(), 0);
  const std::vector<uint8_t> bytes = store_test::region();
  std::vector<float> expected = defaults();
  expected[index_of("mot_num_poles")] = 12;
  uint32_t hash = 0, crc = 0;
  std::memcpy(&hash, bytes.data(), 4);
  std::memcpy(&crc, bytes.data() + 4, 4);
  EXPECT_EQ(hash, LAYOUT_HASH);
  EXPECT_EQ(crc, store_test::value_crc(expected));
  // The values follow the 8 header bytes as raw floats in registration order. They take 46 * 4 =
  // 184 bytes, so the image ends at 8 + 184 = 192, where the check for erased bytes begins.
  EXPECT_EQ(std::memcmp(bytes.data() + 8, expected.data(), 46 * 4), 0);
  for (size_t i = 192; i < bytes.size(); i++) ASSERT_EQ(bytes[i], 0xFF) << "offset " << i;
  EXPECT_EQ(store_test::region(Copy::backup), bytes) << "the backup holds the same image";
}

// What each copy holds at a start-up.
enum class Held {
  erased,
  image_a,
  image_b,
  damaged_crc,
  other_layout
};

void hold(Copy copy, Held held, const std::vector<float>& a, const std::vector<float>& b) {
  switch (held) {
    case Held::erased:
      // Writes nothing, relying on the simulated flash being erased when the test begins.
      return;
    case Held::image_a:
      return poke_image(LAYOUT_HASH, a, copy);
    case Held::image_b:
      return poke_image(LAYOUT_HASH, b, copy);
    case Held::damaged_crc:
      // One flipped bit in the stored CRC, with the right layout hash, makes the CRC check the one
      // that fails.
      return poke_image(LAYOUT_HASH, store_test::value_crc(a) ^ 1U, a, copy);
    case Held::other_layout:
      // The CRC still matches the values, so the image is refused for its layout hash alone.
      return poke_image(LAYOUT_HASH ^ 0x100U, a, copy);
  }
}

// What a start-up loads from what the copies hold; nothing is written at start-up.
struct StartUpCase {
  // The result is the code expected from init, and loads names the set of values expected in RAM.
  // They are separate because two different failure codes both lead to the defaults.
  Held primary, backup;
  int result;
  enum class Loads {
    a,
    b,
    defaults
  } loads;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartUpCase.
void PrintTo(const StartUpCase& c, std::ostream* os) {
  *os << "primary " << static_cast<int>(c.primary) << ", backup " << static_cast<int>(c.backup);
}

class StoreStartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(StoreStartUp, LoadsThePrimaryElseTheBackupElseTheDefaults) {
  const StartUpCase& c = GetParam();
  std::vector<float> a = defaults(), b = defaults();
  // Two different ids, neither of them taken from the defaults, tell which copy was loaded: 11 for
  // image a, 22 for image b.
  a[index_of("uavcan.node.id")] = 11;
  b[index_of("uavcan.node.id")] = 22;
  hold(Copy::primary, c.primary, a, b);
  hold(Copy::backup, c.backup, a, b);
  EXPECT_EQ(start(), c.result);
  const std::vector<float> want = c.loads == StartUpCase::Loads::a ? a : c.loads == StartUpCase::Loads::b ? b : defaults();
  EXPECT_EQ(store_test::current_values(), want);
  EXPECT_EQ(sim::flash_operation_count(), 0U) << "nothing written at start-up";
}

// With both copies valid, the primary wins even though the contents differ. When neither is
// usable, the code comes from the primary: damaged over erased gives the CRC mismatch, erased over
// damaged gives the layout mismatch. A usable backup gives the same restored code as a usable
// primary, so the result does not tell which copy served.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreStartUp,
    testing::Values(StartUpCase{Held::image_a, Held::image_b, os::config::InitCodeRestored, StartUpCase::Loads::a},
                    StartUpCase{Held::image_a, Held::erased, os::config::InitCodeRestored,
                                StartUpCase::Loads::a},  // saved before the backup existed
                    StartUpCase{Held::image_a, Held::damaged_crc, os::config::InitCodeRestored, StartUpCase::Loads::a},
                    StartUpCase{Held::erased, Held::image_b, os::config::InitCodeRestored, StartUpCase::Loads::b},
                    StartUpCase{Held::damaged_crc, Held::image_b, os::config::InitCodeRestored, StartUpCase::Loads::b},
                    StartUpCase{Held::other_layout, Held::image_b, os::config::InitCodeRestored, StartUpCase::Loads::b},
                    StartUpCase{Held::damaged_crc, Held::erased, os::config::InitCodeCRCMismatch,
                                StartUpCase::Loads::defaults},  // the primary's result
                    StartUpCase{Held::erased, Held::damaged_crc, os::config::InitCodeLayoutMismatch, StartUpCase::Loads::defaults},
                    StartUpCase{Held::other_layout, Held::other_layout, os::config::InitCodeLayoutMismatch, StartUpCase::Loads::defaults}));

class StoreRepair : public testing::TestWithParam<Copy> {};

TEST_P(StoreRepair, SaveRewritesTheCopyThatFailedItsChecks) {
  const Copy failed = GetParam();
  std::vector<float> values = defaults();
  values[index_of("mot_num_poles")] = 28;
  const Copy good = failed == Copy::primary ? Copy::backup : Copy::primary;
  poke_image(LAYOUT_HASH, values, good);
  // The failed copy holds the same values under a wrong CRC, so the start-up must have read the
  // good copy to succeed.
  poke_image(LAYOUT_HASH, store_test::value_crc(values) ^ 1U, values, failed);
  EXPECT_EQ(start(), os::config::InitCodeRestored);
  EXPECT_EQ(store_test::current_values(), values);
  // No parameter was changed since the start, so this also shows that a save writes the copies
  // even when there is nothing new to store.
  EXPECT_EQ(configSave(), 0);
  EXPECT_EQ(store_test::region(failed), store_test::region(good)) << "repaired";
}

INSTANTIATE_TEST_SUITE_P(Copies, StoreRepair, testing::Values(Copy::primary, Copy::backup), [](const testing::TestParamInfo<Copy>& i) {
  return std::string(i.param == Copy::primary ? "primary" : "backup");
});

TEST(Store, ValidImageIsRestored) {
  std::vector<float> values = defaults();
  values[index_of("rpmctl_p")] = 0.25F;
  values[index_of("pwm_enable")] = 1;
  values[index_of("uavcan.node.id")] = 42;
  poke_image(LAYOUT_HASH, values);
  EXPECT_EQ(start(), os::config::InitCodeRestored);
  EXPECT_EQ(store_test::current_values(), values);
}

TEST(Store, OneFlippedValueBitRejectsTheWholeImage) {
  std::vector<float> values = defaults();
  // Taken before the values are altered, so the image keeps the CRC of the undamaged data.
  const uint32_t crc = store_test::value_crc(values);
  uint32_t bits = 0;
  // The bit is flipped through an integer copy, since floats have no bitwise operators and memcpy
  // avoids breaking the aliasing rules.
  std::memcpy(&bits, &values[index_of("mot_pwm_hz")], 4);
  bits ^= 1U << 3;
  std::memcpy(&values[index_of("mot_pwm_hz")], &bits, 4);
  values[index_of("mot_i_max")] = 30;  // would be valid on its own
  poke_image(LAYOUT_HASH, crc, values);
  EXPECT_EQ(start(), os::config::InitCodeCRCMismatch);
  EXPECT_EQ(store_test::current_values(), defaults());
}

// Here the CRC is computed over the bad values, so the image as a whole is accepted and init
// reports it as restored. Validity is then judged value by value: 61, 14.5 and infinity are
// replaced by their defaults, while the 250 next to them is kept.
TEST(Store, OutOfRangeValueAloneFallsBack) {
  std::vector<float> values = defaults();
  values[index_of("mot_i_max")] = 61;          // above its range
  values[index_of("mot_num_poles")] = 14.5F;   // not an integer
  values[index_of("ttl_milliseconds")] = 250;  // valid
  values[index_of("rpmctl_i")] = std::numeric_limits<float>::infinity();
  poke_image(LAYOUT_HASH, values);
  EXPECT_EQ(start(), os::config::InitCodeRestored);
  std::vector<float> expected = defaults();
  expected[index_of("ttl_milliseconds")] = 250;
  EXPECT_EQ(store_test::current_values(), expected);
}

TEST(Store, ChangedParameterSetRejectsTheImage) {
  // An image of the board's 46 parameters, valid in itself, and one parameter more in this build.
  std::vector<float> values = defaults();
  // Differs from the default, so taking over the old values in spite of the changed layout would
  // show in the comparison.
  values[index_of("mot_rpm_min")] = 2000;
  poke_image(LAYOUT_HASH, values);
  static const ConfigParam extra{"zz_extra", 1, 0, 2, CONFIG_TYPE_INT};
  // Has to come before start(), which closes registration. The extra name then enters the layout
  // hash, and the stored image no longer matches.
  configRegisterParam_(&extra);
  EXPECT_EQ(start(), os::config::InitCodeLayoutMismatch);
  // The board's own parameters hold indexes 0 to 45, so the newcomer gets 46 and their positions
  // do not move.
  EXPECT_STREQ(configNameByIndex(46), "zz_extra") << "unknown names go last";
  std::vector<float> expected = defaults();
  expected.push_back(1);
  EXPECT_EQ(store_test::current_values(), expected);
}

TEST(Store, LayoutHashCoversTheOrderOfNames) {
  // The same names in another order: only the first two swapped.
  const std::string& a = parameters()[0].name;
  const std::string& b = parameters()[1].name;
  uint32_t swapped = os::config::crc32(b.data(), static_cast<int>(b.size()));
  swapped = os::config::crc32Update(swapped, a.data(), static_cast<int>(a.size()));
  for (size_t i = 2; i < parameters().size(); i++) {
    const std::string& name = parameters()[i].name;
    swapped = os::config::crc32Update(swapped, name.data(), static_cast<int>(name.size()));
  }
  // Makes sure that the swap really changed the hash; otherwise the mismatch expected below would
  // prove nothing about the order.
  ASSERT_NE(swapped, LAYOUT_HASH);
  poke_image(swapped, defaults());
  EXPECT_EQ(start(), os::config::InitCodeLayoutMismatch);
}

TEST(Store, SetFollowsTheValidityRules) {
  ASSERT_EQ(start(), os::config::InitCodeLayoutMismatch);
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float value;
    int result;
  };
  // Integer and boolean parameters accept a value close enough to a whole number: 14.00001 passes,
  // 14.0001 does not, and 0.999999 passes for a boolean. Range limits are inclusive, so 60 and 1
  // are fine for mot_i_max while 60.5 and 0.999 are refused. Infinities and NaN are refused too.
  // An invalid value gives -22 and an unknown name -2.
  const Case cases[] = {
      {"mot_num_poles", 14.00001F, 0},
      {"mot_num_poles", 14.0001F, -22},
      {"mot_num_poles", 14.5F, -22},
      {"pwm_enable", 1, 0},
      {"pwm_enable", 0, 0},
      {"pwm_enable", 0.999999F, 0},
      {"pwm_enable", 2, -22},
      {"mot_i_max", 60, 0},
      {"mot_i_max", 60.5F, -22},
      {"mot_i_max", 1, 0},
      {"mot_i_max", 0.999F, -22},
      {"ctl_dir", 1, 0},
      {"ctl_dir", 2, -22},
      {"mot_v_min", inf, -22},
      {"mot_v_min", -inf, -22},
      {"mot_v_min", std::numeric_limits<float>::quiet_NaN(), -22},
      {"mot_num_poles", 3e9F, -22},
      {"pwm_min_usec", 700, -22},
      {"pwm_max_usec", 2300, -22},
      {"pwm_min_usec", 800, 0},
      {"no_such_param", 1, -2},
  };
  for (const Case& c : cases) {
    // An unknown name must not reach configGet, which would halt the test, so its old value is not
    // read and the later checks are skipped.
    const bool known = c.result != -2;
    const float before = known ? configGet(c.name) : 0;
    const unsigned count_before = os::config::getModificationCounter();
    EXPECT_EQ(configSet(c.name, c.value), c.result) << c.name << " = " << c.value;
    if (!known) continue;
    if (c.result == 0) {
      // Compares exactly: an accepted 14.00001 is kept as it was given and not rounded to 14.
      EXPECT_EQ(configGet(c.name), c.value) << "stored unchanged";
      EXPECT_EQ(os::config::getModificationCounter(), count_before + 1);
    } else {
      EXPECT_EQ(configGet(c.name), before) << "the old value stays";
      EXPECT_EQ(os::config::getModificationCounter(), count_before);
    }
  }
}

TEST(Store, EraseRestoresDefaultsAndEmptiesBothCopies) {
  poke_image(LAYOUT_HASH, defaults(), Copy::primary);
  poke_image(LAYOUT_HASH, defaults(), Copy::backup);
  ASSERT_EQ(start(), os::config::InitCodeRestored);
  ASSERT_EQ(configSet("mot_lpf_freq", 100), 0);
  // Read after the set above, so the single step expected next comes from the erase alone.
  const unsigned count = os::config::getModificationCounter();
  EXPECT_EQ(configErase(), 0);
  EXPECT_EQ(os::config::getModificationCounter(), count + 1);
  EXPECT_EQ(store_test::current_values(), defaults());
  EXPECT_EQ(store_test::region(Copy::primary), std::vector<uint8_t>(board::ConfigStorageSize, 0xFF));
  EXPECT_EQ(store_test::region(Copy::backup), std::vector<uint8_t>(board::ConfigStorageSize, 0xFF));
  // Saving the defaults after an erase succeeds, and the counter stays where the erase left it.
  EXPECT_EQ(configSave(), 0);
  EXPECT_EQ(os::config::getModificationCounter(), count + 1) << "saving is no modification";
}

TEST(Store, NullStorageLeavesTheStoreOpen) {
  // The refused call must not close registration: the parameter added below is accepted, and a
  // later start with real storage works normally.
  EXPECT_EQ(os::config::init(nullptr), -22);
  static const ConfigParam late{"zz_late", 0, 0, 1, CONFIG_TYPE_BOOL};
  configRegisterParam_(&late);
  EXPECT_EQ(start(), os::config::InitCodeLayoutMismatch);
  EXPECT_STREQ(configNameByIndex(46), "zz_late");
}

// A backend whose reads fail from a given call on.
class FailingReads : public os::config::IStorageBackend {
 public:
  explicit FailingReads(int good_reads) : good_reads_(good_reads) {}
  int read(unsigned offset, void* data, unsigned len) override {
    // Counts down on each call: with 2, two reads succeed and the third fails. The counter then
    // goes below zero, so the reads after it fail as well.
    if (good_reads_-- <= 0) return -5;
    return g_backend.read(offset, data, len);
  }
  int write(unsigned, const void*, unsigned) override { return -5; }
  int erase() override { return -5; }

 private:
  int good_reads_;
};

class StoreReadError : public testing::TestWithParam<int> {};

TEST_P(StoreReadError, AtStartUpGivesDefaultsAndTheError) {
  std::vector<float> values = defaults();
  // Not the default, so values that were partly loaded before the error would show.
  values[0] = 0.5F;
  poke_image(LAYOUT_HASH, values);
  FailingReads backend(GetParam());  // reads before the failure
  // The read error itself is returned, not a mismatch code, yet the store is started and the
  // values can be read.
  EXPECT_EQ(os::config::init(&backend), -5);
  EXPECT_EQ(store_test::current_values(), defaults());
}

// Lets the first, the second or the third read fail. The error appears even after two good reads,
// so loading a valid image takes at least three.
INSTANTIATE_TEST_SUITE_P(GoodReadsBefore, StoreReadError, testing::Values(0, 1, 2));

TEST(Store, SaveReturnsTheFirstBackendError) {
  // Ten good reads are enough for the start-up on an erased region, so the errors below come from
  // saving and erasing.
  FailingReads backend(10);
  ASSERT_EQ(os::config::init(&backend), os::config::InitCodeLayoutMismatch);
  EXPECT_EQ(configSave(), -5);
  EXPECT_EQ(configErase(), -5);
  // Setting a value touches RAM alone, so it works although the storage refuses every write and
  // erase.
  EXPECT_EQ(configSet("mot_lpf_freq", 100), 0);
  EXPECT_EQ(configErase(), -5);
  EXPECT_EQ(configGet("mot_lpf_freq"), 100) << "a failed erase keeps the values";
}

// A copy in RAM that fails in one way: its erase, its writes, or silently (a written bit flips).
class FaultyCopy : public test::RamConfigStorage {
 public:
  // The first two report -5 to the caller. The silent one reports success and stores wrong data,
  // so reading the copy back is the way to notice it.
  enum class Fault {
    erase,
    write,
    silent
  };
  explicit FaultyCopy(Fault fault) : fault_(fault) {}
  int erase() override { return fault_ == Fault::erase ? -5 : RamConfigStorage::erase(); }
  int write(unsigned offset, const void* data, unsigned len) override {
    if (fault_ == Fault::write) return -5;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    // Relies on the save writing the values in a call that starts at offset 8, right behind the
    // hash and the CRC, with at least 6 bytes. Byte 5 of that block belongs to the second value.
    // If the store split its writes differently, this condition might not be met and no fault
    // would be injected.
    if (fault_ == Fault::silent && offset == 8) bytes[5] ^= 0x10U;
    return RamConfigStorage::write(offset, bytes.data(), len);
  }

 private:
  Fault fault_;
};

// The save writes the copy that a start-up would not load first. When that copy fails, or does not
// read back as written, the save stops with -5 before it erases the other one.
using FaultAt = std::tuple<FaultyCopy::Fault, Copy>;  // the fault and the copy that has it
class StoreFailedCopy : public testing::TestWithParam<FaultAt> {};

TEST_P(StoreFailedCopy, FailedFirstCopyLeavesTheOtherUntouched) {
  const auto [fault, faulty] = GetParam();
  os::stm32::ConfigStorageBackend flash_backup(board::ConfigBackupStorageAddress, board::ConfigStorageSize);
  FaultyCopy faulty_copy(fault);
  // A faulty primary holds nothing (so it goes first) over a valid backup; a faulty backup goes
  // first behind a valid primary.
  poke_image(LAYOUT_HASH, defaults(), faulty == Copy::primary ? Copy::backup : Copy::primary);
  // The faulty copy takes its role in RAM, while the other role is served by the real flash region
  // that was just filled.
  const int started = faulty == Copy::primary ? os::config::init(&faulty_copy, &flash_backup) : os::config::init(&g_backend, &faulty_copy);
  // The good copy is valid, so the start succeeds in both arrangements.
  EXPECT_EQ(started, os::config::InitCodeRestored);
  const Copy other = faulty == Copy::primary ? Copy::backup : Copy::primary;
  const std::vector<uint8_t> before = store_test::region(other);
  // Changes a value from the default image, so a save that went on to the second copy would alter
  // its bytes and fail the comparison below.
  configSet("mot_num_poles", 28);
  EXPECT_EQ(configSave(), -5);
  EXPECT_EQ(store_test::region(other), before);
}

std::string fault_name(const testing::TestParamInfo<FaultAt>& i) {
  // Indexed by the enum's numeric value, so the order must follow FaultyCopy::Fault. GoogleTest
  // accepts just letters, digits and underscores in these names.
  static const char* const FAULTS[] = {"erase", "write", "silent"};
  return std::string(FAULTS[static_cast<int>(std::get<0>(i.param))]) + "_in_" +
         (std::get<1>(i.param) == Copy::primary ? "primary" : "backup");
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFailedCopy,
                         testing::Combine(testing::Values(FaultyCopy::Fault::erase, FaultyCopy::Fault::write, FaultyCopy::Fault::silent),
                                          testing::Values(Copy::primary, Copy::backup)),
                         fault_name);

TEST(StoreDeath, OperationsBeforeStartUpHalt) {
  // Each statement runs in a child process, so its halt leaves this one alive with the store still
  // unstarted. The colon in the pattern matters: it matches the condition _frozen but not the
  // opposite one, !_frozen, which guards registration.
  EXPECT_EXIT(configGet("mot_num_poles"), testing::ExitedWithCode(3), ":_frozen");
  EXPECT_EXIT(configSet("mot_num_poles", 3), testing::ExitedWithCode(3), ":_frozen");
  ConfigParam d{};
  EXPECT_EXIT(configGetDescr("mot_num_poles", &d), testing::ExitedWithCode(3), ":_frozen");
  EXPECT_EXIT(configNameByIndex(0), testing::ExitedWithCode(3), ":_frozen");
  EXPECT_EXIT(configSave(), testing::ExitedWithCode(3), ":_frozen");
  EXPECT_EXIT(configErase(), testing::ExitedWithCode(3), ":_frozen");
}

TEST(StoreDeath, MisuseAfterStartUpHalts) {
  ASSERT_EQ(start(), os::config::InitCodeLayoutMismatch);
  static const ConfigParam late{"zz_late", 0, 0, 1, CONFIG_TYPE_BOOL};
  EXPECT_EXIT(configRegisterParam_(&late), testing::ExitedWithCode(3), "!_frozen");
  // The store can be started once per process; a second start halts and does not load again.
  EXPECT_EXIT(start(), testing::ExitedWithCode(3), "!_frozen");
  // Reading an unknown name halts because configGet returns the value itself and has no error
  // code, whereas configSet and configGetDescr return -2.
  EXPECT_EXIT(configGet("no_such_param"), testing::ExitedWithCode(3), "index >= 0");
  EXPECT_EXIT(configNameByIndex(-1), testing::ExitedWithCode(3), "index >= 0");
  EXPECT_EXIT(configGetDescr("mot_num_poles", nullptr), testing::ExitedWithCode(3), "out != nullptr");
}

TEST(StoreDeath, BadRegistrationsHalt) {
  // Repeats a name that the firmware has already registered by the time the test runs, so the
  // first registration here is already the duplicate.
  static const ConfigParam duplicate{"mot_num_poles", 14, 2, 100, CONFIG_TYPE_INT};
  static const ConfigParam out_of_range{"zz_range", 5, 0, 4, CONFIG_TYPE_FLOAT};
  static const ConfigParam not_integer{"zz_int", 0.5F, 0, 4, CONFIG_TYPE_INT};
  static const ConfigParam no_name{nullptr, 0, 0, 1, CONFIG_TYPE_FLOAT};
  // The halts happen in child processes, so no bad descriptor stays registered in this one for the
  // checks that follow.
  EXPECT_EXIT(configRegisterParam_(&duplicate), testing::ExitedWithCode(3), "indexByName");
  EXPECT_EXIT(configRegisterParam_(&out_of_range), testing::ExitedWithCode(3), "isValid");
  EXPECT_EXIT(configRegisterParam_(&not_integer), testing::ExitedWithCode(3), "isValid");
  EXPECT_EXIT(configRegisterParam_(&no_name), testing::ExitedWithCode(3), "param->name");
  EXPECT_EXIT(configRegisterParam_(nullptr), testing::ExitedWithCode(3), "param != nullptr");
}

TEST(StoreDeath, FiftyFirstRegistrationHalts) {
  // Static storage starts as zeros, so setting two characters leaves each name terminated: "z0" to
  // "z4".
  static char names[5][8];
  static ConfigParam extra[5];
  for (int i = 0; i < 5; i++) {
    names[i][0] = 'z';
    names[i][1] = static_cast<char>('0' + i);
    extra[i] = ConfigParam{names[i], 0, 0, 1, CONFIG_TYPE_BOOL};
  }
  // The block runs in a single child, since the registrations must add up: 46 of the firmware's
  // own and 4 extra make 50, which is the limit, and the fifth extra must halt. The message on
  // stderr, required by the pattern ahead of the failed condition, proves that the first four were
  // accepted.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 4; i++) configRegisterParam_(&extra[i]);
        fprintf(stderr, "fifty registered\n");
        configRegisterParam_(&extra[4]);
      },
      testing::ExitedWithCode(3), "fifty registered\n(.|\n)*_num_params < CONFIG_PARAMS_MAX");
}

}  // namespace
