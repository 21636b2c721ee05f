// Fixed-capacity text without heap: the string used by the halt path and integer-to-text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::heapless {

constexpr unsigned DefaultStringCapacity = 200;
constexpr const char* Alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// Digits of a value without prefix or leading zeros: radix 10 is signed 32-bit (with "-"), radix 16
// unsigned 32-bit, lower case.
class IntText {
 public:
  IntText(int32_t value, unsigned radix);
  const char* c_str() const { return buf_; }

 private:
  char buf_[12];
};
inline IntText intToString(int32_t value, unsigned radix = 10) { return IntText(value, radix); }

template <unsigned Capacity = DefaultStringCapacity>
class String {
 public:
  String() { buf_[0] = '\0'; }
  // Appends until Capacity characters are stored; a null pointer appends nothing.
  String& append(const char* s) {
    if (s == nullptr) return *this;
    while (*s != '\0' && len_ < Capacity) buf_[len_++] = *s++;
    buf_[len_] = '\0';
    return *this;
  }
  const char* c_str() const { return buf_; }
  unsigned length() const { return len_; }

 private:
  unsigned len_ = 0;
  char buf_[Capacity + 1];
};

}  // namespace os::heapless
