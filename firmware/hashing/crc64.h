// CRC-64/WE (polynomial 0x42F0E1EBA9EA3693, initial value and final XOR all ones, not reflected),
// shared with the boot-loader: the image CRC, the shared record's CRC and the unique-ID hash.
// "123456789" gives 0x62EC59E3F1A4F00A. Bit by bit, no table; pure, callable from any context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CRC64 {
 public:
  static constexpr unsigned Size = 8;
  static constexpr uint64_t Poly = 0x42F0E1EBA9EA3693ULL;
  static constexpr uint64_t Mask = 0x8000000000000000ULL;
  static constexpr uint64_t Xor = 0xFFFFFFFFFFFFFFFFULL;
  static constexpr uint64_t Residue = 0xFCACBEBD5931A992ULL;
  static constexpr unsigned InputShift = 56;

  void update(const void* bytes, size_t len);
  uint64_t get() const { return crc_ ^ Xor; }
  // get(), most significant byte first: the order in which a CRC follows its data.
  std::array<uint8_t, Size> getBytes() const;
  // True after updating over data followed by its own getBytes().
  bool isResidueCorrect() const { return crc_ == Residue; }

 private:
  uint64_t crc_ = Xor;
};
