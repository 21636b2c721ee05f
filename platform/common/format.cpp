// The kernel's formatter: a small printf with exactly the conversions the firmware relies on.
#include <cstring>

#include "platform/stream.h"

namespace {

constexpr int MAX_FILLER = 20;  // digits of the largest 64-bit value
constexpr int FLOAT_PRECISION = 9;
// The largest entry, 10^9, still fits in 32 bits, and so does any fraction below 1 scaled by it.
constexpr uint32_t POW10[FLOAT_PRECISION + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Counts each character whether or not the stream accepted it, so the total is the length of the
// full text even when the output is cut short.
struct Output {
  BaseSequentialStream* stream;
  systime_t timeout;
  int count = 0;
  void put(char c) {
    stream->put(static_cast<uint8_t>(c), timeout);
    count++;
  }
};

// Writes the digits of v in the radix, most significant first, at least min_digits of them.
char* unsigned_to_text(char* p, uint64_t v, unsigned radix, int min_digits) {
  char tmp[MAX_FILLER + 1];
  int n = 0;
  do {
    const auto d = static_cast<uint32_t>(v % radix);
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= radix;
  } while (v != 0 && n < MAX_FILLER);
  while (n < min_digits && n < MAX_FILLER) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

char* copy_text(char* p, const char* s) {
  while (*s != '\0') *p++ = *s++;
  return p;
}

// A missing or zero precision gives nine decimals. Extra digits are cut, not rounded: 3.0625 with
// precision 3 gives 62, padded to "062", so "3.062".
char* float_to_text(char* p, double f, int precision) {
  if (precision <= 0 || precision > FLOAT_PRECISION) precision = FLOAT_PRECISION;
  if (f != f) return copy_text(p, "nan");
  if (f < 0) {
    *p++ = '-';
    f = -f;
  }
  // Beyond 64 bits the integer part has no digits to show; such values are printed as infinite.
  if (f >= 18446744073709551615.0) return copy_text(p, "inf");
  const auto whole = static_cast<uint64_t>(f);
  p = unsigned_to_text(p, whole, 10, 1);
  *p++ = '.';
  const auto fraction = static_cast<uint32_t>((f - static_cast<double>(whole)) * POW10[precision]);
  return unsigned_to_text(p, fraction, 10, precision);
}

// Advances both the format and, for '*', the argument list. Without digits the result is 0.
int read_number(const char*& fmt, va_list& ap) {
  if (*fmt == '*') {
    fmt++;
    return va_arg(ap, int);
  }
  int n = 0;
  while (*fmt >= '0' && *fmt <= '9') n = n * 10 + (*fmt++ - '0');
  return n;
}

}  // namespace

int chvprintf_timeout(BaseSequentialStream* chp, systime_t timeout, const char* fmt, va_list ap_in) {
  va_list ap;
  // The copy leaves the caller's list unconsumed. It is also a true va_list object, which
  // read_number needs for its reference: where va_list is an array type, the parameter is only a
  // pointer.
  va_copy(ap, ap_in);
  Output out{chp, timeout};
  char buf[2 * MAX_FILLER + 12];
  while (*fmt != '\0') {
    const char c = *fmt++;
    if (c != '%') {
      out.put(c);
      continue;
    }
    bool left_align = false;
    char filler = ' ';
    if (*fmt == '-') {
      fmt++;
      left_align = true;
    }
    if (*fmt == '0') {
      fmt++;
      filler = '0';
    }
    int width = read_number(fmt, ap);
    int precision = -1;
    if (*fmt == '.') {
      fmt++;
      precision = read_number(fmt, ap);
    }
    // The prefix is skipped without widening anything; integers are still read as 32 bits.
    if (*fmt == 'l' || *fmt == 'L') fmt++;
    const char* s = buf;
    char* p = buf;
    const char conv = *fmt;
    if (conv == '\0') break;
    fmt++;
    switch (conv) {
      case 'c':
        filler = ' ';
        *p++ = static_cast<char>(va_arg(ap, int));
        break;
      case 's': {
        filler = ' ';
        s = va_arg(ap, const char*);
        if (s == nullptr) s = "(null)";
        size_t len = strlen(s);
        if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
        // For strings, s and p bound the caller's text directly instead of buf; the cast only
        // forms the end pointer, and nothing is written through it.
        p = const_cast<char*>(s) + len;
        break;
      }
      case 'd':
      case 'i': {
        const int32_t v = va_arg(ap, int32_t);
        uint32_t mag = static_cast<uint32_t>(v);
        if (v < 0) {
          *p++ = '-';
          // Unsigned negation also handles the lowest int32_t, giving 2147483648 without signed
          // overflow.
          mag = 0U - mag;
        }
        p = unsigned_to_text(p, mag, 10, 1);
        break;
      }
      case 'u':
        p = unsigned_to_text(p, va_arg(ap, uint32_t), 10, 1);
        break;
      case 'x':
      case 'X':
        p = unsigned_to_text(p, va_arg(ap, uint32_t), 16, 1);
        break;
      case 'o':
        p = unsigned_to_text(p, va_arg(ap, uint32_t), 8, 1);
        break;
      case 'f':
        p = float_to_text(p, va_arg(ap, double), precision);
        break;
      // Prints the character itself and consumes no argument, which is how "%%" yields a percent
      // sign.
      default:
        *p++ = conv;
        break;
    }
    // For "%05d" and -42 the length is 3 and the remaining width 2: the sign goes out first, then
    // two zeros, then "42", giving "-0042".
    int len = static_cast<int>(p - s);
    width -= len;
    if (width < 0) width = 0;
    if (!left_align) {
      // A sign stays in front of zero padding.
      if (filler == '0' && len > 0 && *s == '-') {
        out.put(*s++);
        len--;
      }
      for (; width > 0; width--) out.put(filler);
    }
    while (len-- > 0) out.put(*s++);
    for (; width > 0; width--) out.put(' ');
  }
  va_end(ap);
  return out.count;
}

int chvprintf(BaseSequentialStream* chp, const char* fmt, va_list ap) { return chvprintf_timeout(chp, TIME_INFINITE, fmt, ap); }

int chprintf(BaseSequentialStream* chp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = chvprintf(chp, fmt, ap);
  va_end(ap);
  return n;
}

bool MemoryStream::put(uint8_t b, systime_t) {
  if (length >= capacity) return false;
  buf[length++] = static_cast<char>(b);
  return true;
}

int MemoryStream::get(systime_t) { return -1; }

// One byte is kept back for the terminator, and with size 0 nothing is written to str. The result
// is the untruncated length: "hello" with size 4 stores "hel" and returns 5.
int chvsnprintf(char* str, size_t size, const char* fmt, va_list ap) {
  MemoryStream ms(str, size > 0 ? size - 1 : 0);
  const int n = chvprintf_timeout(&ms, TIME_IMMEDIATE, fmt, ap);
  if (size > 0) str[ms.length] = '\0';
  return n;
}

int chsnprintf(char* str, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = chvsnprintf(str, size, fmt, ap);
  va_end(ap);
  return n;
}
