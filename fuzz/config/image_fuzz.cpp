// The parameter image loader on arbitrary flash contents: os::config::init over a primary and a
// backup region whose bytes are the input. The first input byte steers the images so that all of
// the loader is reached: bit 0 writes the right layout hash into the primary, bit 1 the right CRC
// of the values that follow, bits 2-3 make the primary's reads of the hash (1), the CRC (2) or the
// values (3) fail; bits 4 and 5 do what bits 0 and 1 do for the backup, and bit 6 changes one of
// the backup's value bytes first, so that the two copies differ. The rest of the input is both
// regions from offset 0; the remainder reads erased.
//
// After init: a sound primary is loaded, else a sound backup (result 1 either way); else the
// result is the primary's: the backend's error exactly when a read failed, else 2 for a foreign
// layout, 3 for damaged values. Every value is valid for its parameter; a loaded image keeps each
// of its valid values and puts the default in place of the others; any other result leaves every
// default. init never changes the flash and leaves no mutex held. Then the loaded values are
// saved and loaded by a second boot: they must come back unchanged, from two identical copies.
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "kernel_fake.h"
#include "region_storage.h"
#include "store_boot.h"
#include "store_checks.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/config/crc32.h"

namespace {

using fuzz::check;

constexpr unsigned OFFSET_LAYOUT_HASH = 0;
constexpr unsigned OFFSET_VALUE_CRC = 4;
constexpr unsigned OFFSET_VALUES = 8;

fuzz::RegionStorage g_flash;
fuzz::RegionStorage g_backup;
std::vector<ConfigParam> g_params;
std::vector<float> g_defaults;
uint32_t g_layout_hash;

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

unsigned value_bytes() { return static_cast<unsigned>(g_params.size() * sizeof(float)); }

uint32_t crc_of_values(const uint8_t* image) { return os::config::crc32(image + OFFSET_VALUES, static_cast<int>(value_bytes())); }

// What a sound image yields: each valid value of the image, the default for the others.
std::vector<float> expected_from_image(const uint8_t* image) {
  std::vector<float> out;
  for (size_t i = 0; i < g_params.size(); i++) {
    float v;
    std::memcpy(&v, image + OFFSET_VALUES + i * sizeof(float), sizeof v);
    out.push_back(fuzz::valid_for(g_params[i], v) ? v : g_params[i].default_);
  }
  return out;
}

void inject_read_fault(unsigned which) {
  if (which == 1) g_flash.fail_reads(OFFSET_LAYOUT_HASH, 4);
  if (which == 2) g_flash.fail_reads(OFFSET_VALUE_CRC, 4);
  if (which == 3) g_flash.fail_reads(OFFSET_VALUES, value_bytes());
}

void check_save_and_reload(const std::vector<float>& loaded) {
  g_flash.clear_faults();
  g_backup.clear_faults();
  check(configSave() == 0, "saving into healthy regions succeeds");
  check(std::memcmp(g_flash.bytes(), g_backup.bytes(), fuzz::RegionStorage::SIZE) == 0, "a save leaves two identical copies");
  fuzz::reboot_store();
  check(os::config::init(&g_flash, &g_backup) == os::config::InitCodeRestored, "a saved image loads as sound");
  check(fuzz::same_values(fuzz::current_values(), loaded), "saved values come back unchanged");
}

// Bits 0 and 1 of `steer` fix the image's layout hash and value CRC; true when the image is sound.
bool steer_image(uint8_t* image, unsigned steer) {
  if ((steer & 1U) != 0) put32(image + OFFSET_LAYOUT_HASH, g_layout_hash);
  if ((steer & 2U) != 0) put32(image + OFFSET_VALUE_CRC, crc_of_values(image));
  return get32(image + OFFSET_LAYOUT_HASH) == g_layout_hash && get32(image + OFFSET_VALUE_CRC) == crc_of_values(image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_flash.reset(nullptr, 0);
  g_backup.reset(nullptr, 0);
  check(os::config::init(&g_flash, &g_backup) == os::config::InitCodeLayoutMismatch, "erased regions are a foreign layout");
  g_params = fuzz::parameters();
  g_defaults = fuzz::default_values(g_params);
  for (const ConfigParam& p : g_params)
    g_layout_hash = os::config::crc32Update(g_layout_hash, p.name, static_cast<int>(std::strlen(p.name)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[0];
  uint8_t image[fuzz::RegionStorage::SIZE];
  std::memset(image, 0xFF, sizeof image);
  std::memcpy(image, data + 1, size - 1 < sizeof image ? size - 1 : sizeof image);
  uint8_t backup[fuzz::RegionStorage::SIZE];
  std::memcpy(backup, image, sizeof backup);
  if ((steer & 0x40U) != 0) backup[OFFSET_VALUES] ^= 0x01U;
  const bool primary_sound = steer_image(image, steer);
  const bool backup_sound = steer_image(backup, steer >> 4);
  const bool layout_ok = get32(image + OFFSET_LAYOUT_HASH) == g_layout_hash;
  const bool values_ok = get32(image + OFFSET_VALUE_CRC) == crc_of_values(image);

  g_flash.reset(image, sizeof image);
  g_backup.reset(backup, sizeof backup);
  inject_read_fault((steer >> 2) & 3U);
  g_flash.forbid_changes();
  g_backup.forbid_changes();
  fuzz::reboot_store();
  const int result = os::config::init(&g_flash, &g_backup);
  check(fuzz::held_mutexes() == 0, "init leaves no mutex held");
  const std::vector<float> loaded = fuzz::current_values();
  fuzz::check_valid(g_params, loaded);

  const bool primary_loads = primary_sound && !g_flash.read_failed();
  if (primary_loads || backup_sound) {
    check(result == os::config::InitCodeRestored, "a sound copy is restored");
  } else if (g_flash.read_failed()) {
    check(result == fuzz::RegionStorage::ERR_IO, "a failed read is the result");
  } else if (!layout_ok) {
    check(result == os::config::InitCodeLayoutMismatch, "a foreign layout is reported");
  } else {
    check(!values_ok && result == os::config::InitCodeCRCMismatch, "damaged values are reported");
  }
  const bool restored = result == os::config::InitCodeRestored;
  const std::vector<float> expected = !restored ? g_defaults : expected_from_image(primary_loads ? image : backup);
  check(fuzz::same_values(loaded, expected),
        restored ? "a loaded copy keeps its valid values, the primary first" : "refused copies leave the defaults");
  check_save_and_reload(loaded);
  return 0;
}
