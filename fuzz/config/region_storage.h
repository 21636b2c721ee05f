// The store's flash region for fuzz targets: 1024 bytes of RAM that behave like the board's
// backend (reads of any range inside the region; writes only over erased bytes, else -5; erase
// sets every byte to 0xFF). Any access outside the region, or with a null buffer, aborts.
// For loading tests, reads of a chosen range can fail with -5, and changes can be forbidden (a load
// must leave the flash alone; a change then aborts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexlo_chibios/config/config.h"

namespace fuzz {

class RegionStorage final : public os::config::IStorageBackend {
 public:
  static constexpr unsigned SIZE = 1024;
  static constexpr int ERR_IO = -5;

  // The region holds these bytes, the rest erased; reads succeed and changes are allowed.
  void reset(const uint8_t* data, size_t len);
  // Reads that touch [offset, offset + len) return ERR_IO from now on.
  void fail_reads(unsigned offset, unsigned len);
  void forbid_changes() { changes_allowed_ = false; }
  // Reads succeed and changes are allowed again; the bytes stay.
  void clear_faults();
  bool read_failed() const { return read_failed_; }
  const uint8_t* bytes() const { return bytes_; }

  int read(unsigned offset, void* data, unsigned len) override;
  int write(unsigned offset, const void* data, unsigned len) override;
  int erase() override;

 private:
  void check_access(unsigned offset, const void* data, unsigned len, bool change) const;

  uint8_t bytes_[SIZE];
  unsigned fail_begin_ = 0;
  unsigned fail_end_ = 0;
  bool read_failed_ = false;
  bool changes_allowed_ = true;
};

}  // namespace fuzz
