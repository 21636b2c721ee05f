// The parameter image loader on arbitrary flash contents: os::config::init over a region whose
// bytes are the input. The first input byte steers the image so that all of the loader is
// reached: bit 0 writes the right layout hash, bit 1 the right CRC of the values that follow, and
// bits 2-3 make the reads of the hash (1), the CRC (2) or the values (3) fail. The rest of the
// input is the region from offset 0; the remainder reads erased.
//
// After init: the result is the backend's error exactly when a read failed, else 2 for a foreign
// layout, 3 for damaged values, 1 for a sound image; every value is valid for its parameter; a
// sound image keeps each of its valid values and puts the default in place of the others; any
// other result leaves every default. init never changes the flash and leaves no mutex held.
// Then the loaded values are saved and loaded by a second boot: they must come back unchanged.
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
  check(configSave() == 0, "saving into a healthy region succeeds");
  fuzz::reboot_store();
  check(os::config::init(&g_flash) == os::config::InitCodeRestored, "a saved image loads as sound");
  check(fuzz::same_values(fuzz::current_values(), loaded), "saved values come back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_flash.reset(nullptr, 0);
  check(os::config::init(&g_flash) == os::config::InitCodeLayoutMismatch, "an erased region is a foreign layout");
  g_params = fuzz::parameters();
  g_defaults = fuzz::default_values(g_params);
  for (const ConfigParam& p : g_params) g_layout_hash = os::config::crc32Update(g_layout_hash, p.name, static_cast<int>(std::strlen(p.name)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[0];
  uint8_t image[fuzz::RegionStorage::SIZE];
  std::memset(image, 0xFF, sizeof image);
  std::memcpy(image, data + 1, size - 1 < sizeof image ? size - 1 : sizeof image);
  if ((steer & 1U) != 0) put32(image + OFFSET_LAYOUT_HASH, g_layout_hash);
  if ((steer & 2U) != 0) put32(image + OFFSET_VALUE_CRC, crc_of_values(image));
  const bool layout_ok = get32(image + OFFSET_LAYOUT_HASH) == g_layout_hash;
  const bool values_ok = get32(image + OFFSET_VALUE_CRC) == crc_of_values(image);

  g_flash.reset(image, sizeof image);
  inject_read_fault((steer >> 2) & 3U);
  g_flash.forbid_changes();
  fuzz::reboot_store();
  const int result = os::config::init(&g_flash);
  check(fuzz::held_mutexes() == 0, "init leaves no mutex held");
  const std::vector<float> loaded = fuzz::current_values();
  fuzz::check_valid(g_params, loaded);

  if (g_flash.read_failed()) {
    check(result == fuzz::RegionStorage::ERR_IO, "a failed read is the result");
  } else if (!layout_ok) {
    check(result == os::config::InitCodeLayoutMismatch, "a foreign layout is reported");
  } else if (!values_ok) {
    check(result == os::config::InitCodeCRCMismatch, "damaged values are reported");
  } else {
    check(result == os::config::InitCodeRestored, "a sound image is restored");
  }
  const bool restored = result == os::config::InitCodeRestored;
  check(fuzz::same_values(loaded, restored ? expected_from_image(image) : g_defaults),
        restored ? "a sound image keeps its valid values" : "a refused image leaves the defaults");
  check_save_and_reload(loaded);
  return 0;
}
