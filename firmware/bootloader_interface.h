// The application's side of the boot-loader interface: the descriptor by which the boot-loader
// recognises and verifies the image, and the record in the shared RAM region that hands a
// firmware-update request over a reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "hashing/crc64.h"
#include "platform/image_layout.h"

namespace uavcan_node {

// At IMAGE_DESCRIPTOR_OFFSET of the image. image_crc and image_size are 0 in the linker output; the
// post-link tool (tools/postlink) fills them.
struct AppDescriptor {
  uint64_t magic;
  std::array<uint8_t, 8> signature;
  uint64_t image_crc;
  uint32_t image_size;
  uint32_t _legacy_vcs_revision_id;
  uint8_t version[2];  // major, minor
  uint8_t flags;
  uint8_t _reserved_a;
  uint32_t build_timestamp_utc;
  uint64_t vcs_revision_id;
  uint8_t _reserved_b[16];
};
static_assert(sizeof(AppDescriptor) == IMAGE_DESCRIPTOR_SIZE);
static_assert(offsetof(AppDescriptor, image_crc) == IMAGE_DESCRIPTOR_CRC_FIELD);
static_assert(offsetof(AppDescriptor, image_size) == IMAGE_DESCRIPTOR_SIZE_FIELD);

constexpr uint64_t AppDescriptorMagic = IMAGE_DESCRIPTOR_MAGIC;

extern const AppDescriptor _app_descriptor;

}  // namespace uavcan_node

// A firmware-update request for the boot-loader. 264 bytes, little-endian.
struct AppShared {
  uint32_t can_bus_speed;
  uint8_t uavcan_node_id;
  uint8_t uavcan_fw_server_node_id;
  char uavcan_file_name[256];  // zero-padded; the last byte is always 0
  uint8_t padding[2];
};
static_assert(sizeof(AppShared) == 264);

// The request to fetch the image at `path` (its first 255 bytes at most) from the given server.
AppShared makeUpdateRequest(uint8_t node_id, uint8_t server_node_id, const uint8_t* path, size_t path_len);

// The shared RAM region (AppSharedStruct).
uint8_t* getAppSharedStructLocation();

// A record in RAM followed by its CRC-64, most significant byte first. Not thread-safe; the region
// belongs to whoever is about to reset.
template <typename T>
class VolatileStorage {
 public:
  explicit VolatileStorage(uint8_t* ptr) : ptr_(ptr) {}

  // Copies the record into the region and its CRC, computed over the region's bytes, behind it.
  void store(const T& record) {
    std::memcpy(ptr_, &record, sizeof(T));
    CRC64 crc;
    crc.update(ptr_, sizeof(T));
    const auto bytes = crc.getBytes();
    std::memcpy(ptr_ + sizeof(T), bytes.data(), bytes.size());
  }

  // The reading side (the boot-loader's): the record when its CRC holds; the region is wiped either
  // way, so a request is taken only once.
  std::optional<T> take() {
    CRC64 crc;
    crc.update(ptr_, sizeof(T) + CRC64::Size);
    std::optional<T> result;
    if (crc.isResidueCorrect()) {
      T record;
      std::memcpy(&record, ptr_, sizeof(T));
      result = record;
    }
    std::memset(ptr_, 0, sizeof(T) + CRC64::Size);
    return result;
  }

 private:
  uint8_t* const ptr_;
};
