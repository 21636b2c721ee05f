/*
 * Packs values into a byte buffer and unpacks them, least significant bit first, at an offset that
 * need not fall on a byte boundary. Floats, lengths and byte runs all go through put_unsigned or
 * get_unsigned, which advance the shared offset. The two directions treat a short buffer
 * differently: a write that does not fit fails and later writes are dropped, while a read past the
 * end gives zero bits.
 */
#include "dsdl/codec.h"

#include <bit>

namespace dsdl {

void Writer::put_unsigned(uint64_t value, unsigned bits) {
  if (error_ != 0) {
    return;
  }
  // The subtraction is unsigned and would wrap if the offset had passed the capacity; the second
  // test catches that case.
  if (bits > capacity_bits_ - offset_bits_ || offset_bits_ > capacity_bits_) {
    fail(-DSDL_ERROR_SERIALIZATION_BUFFER_TOO_SMALL);
    return;
  }
  // Each pass fills at most the rest of one byte. With 4 bits at offset 6, two go to the top of
  // this byte and two to the bottom of the next.
  while (bits > 0U) {
    const unsigned shift = static_cast<unsigned>(offset_bits_ % 8U);
    const unsigned chunk = (8U - shift) < bits ? (8U - shift) : bits;
    const auto mask = static_cast<uint8_t>(((1U << chunk) - 1U) << shift);
    uint8_t& byte = buf_[offset_bits_ / 8U];
    byte = static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
    value >>= chunk;
    bits -= chunk;
    offset_bits_ += chunk;
  }
}

void Writer::put_float16(float value) { put_unsigned(float16_from_float(value), 16U); }
void Writer::put_float32(float value) { put_unsigned(std::bit_cast<uint32_t>(value), 32U); }
void Writer::put_float64(double value) { put_unsigned(std::bit_cast<uint64_t>(value), 64U); }

bool Writer::put_length(size_t count, size_t capacity, unsigned prefix_bits) {
  if (count > capacity) {
    fail(-DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH);
    return false;
  }
  put_unsigned(count, prefix_bits);
  return error_ == 0;
}

void Writer::put_bytes(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; i++) {
    put_unsigned(data[i], 8U);
  }
}

uint64_t Reader::get_unsigned(unsigned bits) {
  uint64_t value = 0;
  unsigned filled = 0;
  while (filled < bits) {
    const unsigned shift = static_cast<unsigned>(offset_bits_ % 8U);
    const unsigned chunk = (8U - shift) < (bits - filled) ? (8U - shift) : (bits - filled);
    if (offset_bits_ < size_bits_) {
      const unsigned byte = buf_[offset_bits_ / 8U];
      value |= static_cast<uint64_t>((byte >> shift) & ((1U << chunk) - 1U)) << filled;
    }
    filled += chunk;
    // The offset advances even past the end, so later fields keep their places and also read as
    // zero.
    offset_bits_ += chunk;
  }
  return value;
}

int64_t Reader::get_signed(unsigned bits) {
  const uint64_t raw = get_unsigned(bits);
  const uint64_t sign = uint64_t{1} << (bits - 1U);
  // Sign extension: for 8 bits, 0xFF ^ 0x80 is 0x7F, and 0x7F - 0x80 is -1.
  return static_cast<int64_t>((raw ^ sign) - sign);
}

float Reader::get_float16() { return float16_to_float(static_cast<uint16_t>(get_unsigned(16U))); }
float Reader::get_float32() { return std::bit_cast<float>(static_cast<uint32_t>(get_unsigned(32U))); }
double Reader::get_float64() { return std::bit_cast<double>(get_unsigned(64U)); }

size_t Reader::get_length(size_t capacity, unsigned prefix_bits) {
  const uint64_t count = get_unsigned(prefix_bits);
  if (count > capacity) {
    fail(-DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH);
    // A zero count keeps callers from looping over elements that the array cannot hold.
    return 0;
  }
  return static_cast<size_t>(count);
}

void Reader::get_bytes(uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; i++) {
    out[i] = static_cast<uint8_t>(get_unsigned(8U));
  }
}

namespace {

constexpr uint32_t kF32SignMask = 0x80000000U;
constexpr uint32_t kF32ExponentMask = 0x7F800000U;
constexpr uint32_t kF32MantissaMask = 0x007FFFFFU;
constexpr uint16_t kF16Max = 0x7BFFU;  // 65504
constexpr uint16_t kF16Infinity = 0x7C00U;
constexpr uint16_t kF16QuietNan = 0x7E00U;

// Rounds `value` right by `shift` bits to nearest, ties to even.
uint32_t shift_round_even(uint32_t value, unsigned shift) {
  const uint32_t kept = value >> shift;
  const uint32_t rest = value & ((1U << shift) - 1U);
  const uint32_t half = 1U << (shift - 1U);
  // An exact half goes to the even neighbour: 6 shifted by 2 keeps 1 with a rest of 2, so it
  // becomes 2. The shift must be at least 1.
  return (rest > half || (rest == half && (kept & 1U) != 0U)) ? kept + 1U : kept;
}

}  // namespace

uint16_t float16_from_float(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const auto sign = static_cast<uint16_t>((bits & kF32SignMask) >> 16U);
  const uint32_t exponent = (bits & kF32ExponentMask) >> 23U;
  const uint32_t mantissa = bits & kF32MantissaMask;
  if (exponent == 0xFFU) {
    return static_cast<uint16_t>(sign | (mantissa != 0U ? kF16QuietNan : kF16Infinity));
  }
  const int32_t half_exponent = static_cast<int32_t>(exponent) - 127 + 15;
  uint32_t magnitude = 0;
  if (half_exponent >= 31) {
    magnitude = kF16Infinity;  // saturated below
  } else if (half_exponent <= 0) {
    // Subnormal half (or zero): shift the mantissa with its implicit bit into place.
    const int32_t shift = 14 - half_exponent;
    // Beyond a shift of 24 the value is under half the smallest subnormal, so it becomes zero. For
    // 2^-24 the shift is 23 and the result is 1.
    magnitude = shift > 24 ? 0U : shift_round_even(mantissa | 0x00800000U, static_cast<unsigned>(shift));
  } else {
    // Rounding may carry into the exponent, which is the correct next value (up to infinity).
    magnitude = shift_round_even((static_cast<uint32_t>(half_exponent) << 23U) | mantissa, 13U);
  }
  // Finite values saturate: 65520 rounds up to the infinity pattern and is pulled back to 65504. A
  // true infinity has already returned above.
  if (magnitude >= kF16Infinity) {
    magnitude = kF16Max;
  }
  return static_cast<uint16_t>(sign | magnitude);
}

float float16_to_float(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000U) << 16U;
  const uint32_t exponent = (half >> 10U) & 0x1FU;
  uint32_t mantissa = half & 0x03FFU;
  if (exponent == 0x1FU) {
    return std::bit_cast<float>(sign | kF32ExponentMask | (mantissa << 13U));
  }
  if (exponent == 0U) {
    if (mantissa == 0U) {
      return std::bit_cast<float>(sign);
    }
    // Subnormal: normalise into the float's wider exponent range.
    int32_t e = -1;
    // Shifts until the leading one reaches bit 10. For half 0x0001 that takes ten shifts, e ends
    // at 9 and the exponent is 103, which gives 2^-24.
    do {
      e++;
      mantissa <<= 1U;
    } while ((mantissa & 0x0400U) == 0U);
    const auto f_exponent = static_cast<uint32_t>(127 - 15 - e);
    return std::bit_cast<float>(sign | (f_exponent << 23U) | ((mantissa & 0x03FFU) << 13U));
  }
  return std::bit_cast<float>(sign | ((exponent + 127U - 15U) << 23U) | (mantissa << 13U));
}

}  // namespace dsdl
