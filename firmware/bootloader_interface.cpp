/*
 * Supplies the constant descriptor that the linker places in the image, and builds the update
 * request that is passed on through shared RAM. The descriptor's signature and build time come
 * from constexpr helpers, and two static assertions check the date arithmetic on known dates.
 */
#include "bootloader_interface.h"

#include "platform/shared_ram.h"
#include "product_identity.h"

// The record is stored with its CRC behind it, so the region must hold 264 + 8 = 272 bytes.
static_assert(sizeof(AppShared) + CRC64::Size <= SHARED_RAM_SIZE);

namespace uavcan_node {

namespace {

constexpr uint8_t BUILD_FLAGS = 3;

// The descriptor's signature characters without the string's terminating zero.
constexpr std::array<uint8_t, 8> signature_bytes() {
  static_assert(sizeof(IMAGE_DESCRIPTOR_SIGNATURE) == 8 + 1);
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(IMAGE_DESCRIPTOR_SIGNATURE[i]);
  return bytes;
}

// __DATE__ pads a one-digit day with a space, as in "Jan  1 1970", so a space counts as zero.
constexpr unsigned digit(char c) { return c == ' ' ? 0U : static_cast<unsigned>(c - '0'); }

constexpr unsigned monthOf(const char* date) {
  constexpr const char* NAMES = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (std::size_t m = 0; m < 12; m++) {
    if (NAMES[m * 3] == date[0] && NAMES[m * 3 + 1] == date[1] && NAMES[m * 3 + 2] == date[2]) return static_cast<unsigned>(m + 1);
  }
  return 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 era is 4 and doe is 135080, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The compiler's build date and time ("Mmm dd yyyy", "hh:mm:ss"), which are UTC on the build
// machines (and whenever SOURCE_DATE_EPOCH is set).
constexpr uint32_t buildTimestamp(const char* date, const char* time) {
  const int64_t year = digit(date[7]) * 1000 + digit(date[8]) * 100 + digit(date[9]) * 10 + digit(date[10]);
  const unsigned day = digit(date[4]) * 10 + digit(date[5]);
  const int64_t seconds =
      (digit(time[0]) * 10 + digit(time[1])) * 3600 + (digit(time[3]) * 10 + digit(time[4])) * 60 + digit(time[6]) * 10 + digit(time[7]);
  return static_cast<uint32_t>(daysFromCivil(year, monthOf(date), day) * 86400 + seconds);
}

static_assert(buildTimestamp("Jan  1 1970", "00:00:00") == 0);
static_assert(buildTimestamp("Mar  1 2024", "12:34:56") == 1709296496);

}  // namespace

// The "used" attribute keeps the constant although no code here refers to it.
__attribute__((section(".app_descriptor"), used)) const AppDescriptor _app_descriptor = {
    AppDescriptorMagic,
    signature_bytes(),
    0,
    0,
    0,
    {FW_VERSION_MAJOR, FW_VERSION_MINOR},
    BUILD_FLAGS,
    0,
    buildTimestamp(__DATE__, __TIME__),
    GIT_HASH,
    {},
};

}  // namespace uavcan_node

AppShared makeUpdateRequest(uint8_t node_id, uint8_t server_node_id, const uint8_t* path, size_t path_len) {
  AppShared request{};
  request.can_bus_speed = 1000000;
  request.uavcan_node_id = node_id;
  request.uavcan_fw_server_node_id = server_node_id;
  // A path of 300 bytes is cut to 255. The request starts zeroed, so the name's last byte stays 0
  // as terminator.
  const size_t len = path_len < sizeof(request.uavcan_file_name) ? path_len : sizeof(request.uavcan_file_name) - 1;
  std::memcpy(request.uavcan_file_name, path, len);
  return request;
}

uint8_t* getAppSharedStructLocation() { return shared_ram(); }
