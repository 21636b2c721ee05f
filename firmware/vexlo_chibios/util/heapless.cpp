/*
 * Turns an integer into text by collecting its digits lowest first and copying them back in
 * reverse.
 */
#include "vexlo_chibios/util/heapless.h"

namespace os::heapless {

IntText::IntText(int32_t value, unsigned radix) {
  char tmp[12];
  unsigned n = 0;
  const bool negative = radix == 10 && value < 0;
  // Negating as unsigned keeps the lowest value, -2147483648, free of overflow; its text fills
  // buf_ exactly.
  uint32_t v = negative ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    tmp[n++] = Alphabet[v % radix];
    v /= radix;
  } while (v != 0);
  unsigned i = 0;
  if (negative) buf_[i++] = '-';
  while (n > 0) buf_[i++] = tmp[--n];
  buf_[i] = '\0';
}

}  // namespace os::heapless
