/*
 * Emulates flash in a RAM array: check_access aborts on misuse, while injected faults and writes
 * over used bytes return ERR_IO; reset also clears faults, so fail_reads and forbid_changes must
 * follow it.
 */
#include "region_storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

void RegionStorage::reset(const uint8_t* data, size_t len) {
  const size_t n = len < SIZE ? len : SIZE;
  std::memset(bytes_, 0xFF, SIZE);
  // Callers may pass null with length 0, which memcpy must not receive.
  if (n > 0) std::memcpy(bytes_, data, n);
  clear_faults();
}

void RegionStorage::clear_faults() {
  fail_begin_ = fail_end_ = 0;
  read_failed_ = false;
  changes_allowed_ = true;
}

void RegionStorage::fail_reads(unsigned offset, unsigned len) {
  fail_begin_ = offset;
  fail_end_ = offset + len;
}

void RegionStorage::check_access(unsigned offset, const void* data, unsigned len, bool change) const {
  const char* fault = nullptr;
  if (data == nullptr) fault = "null buffer";
  // Subtracting avoids wraparound: offset 4 with length 0xFFFFFFFF would sum to 3 and pass.
  if (offset > SIZE || len > SIZE - offset) fault = "range outside the region";
  if (change && !changes_allowed_) fault = "change of the flash while loading";
  if (fault != nullptr) {
    std::fprintf(stderr, "storage: %s (offset %u, length %u)\n", fault, offset, len);
    std::abort();
  }
}

int RegionStorage::read(unsigned offset, void* data, unsigned len) {
  check_access(offset, data, len, false);
  // With [4, 8) failing, 4 bytes at 0 still read; the cleared range [0, 0) matches no read.
  if (offset < fail_end_ && fail_begin_ < offset + len) {
    read_failed_ = true;
    return ERR_IO;
  }
  std::memcpy(data, bytes_ + offset, len);
  return 0;
}

int RegionStorage::write(unsigned offset, const void* data, unsigned len) {
  check_access(offset, data, len, true);
  // Checked in full before copying, so a refused write changes nothing.
  for (unsigned i = 0; i < len; i++) {
    if (bytes_[offset + i] != 0xFFU) return ERR_IO;
  }
  std::memcpy(bytes_ + offset, data, len);
  return 0;
}

int RegionStorage::erase() {
  check_access(0, bytes_, SIZE, true);
  std::memset(bytes_, 0xFF, SIZE);
  return 0;
}

}  // namespace fuzz
