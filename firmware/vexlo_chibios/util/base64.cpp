/*
 * Converts between bytes and base64 text in groups of three bytes and four characters, each group
 * passing through a 24-bit integer. Decoding settles length, padding and output size before it
 * writes anything, then checks the characters as it goes.
 */
#include "vexlo_chibios/util/base64.h"

#include <cstring>

namespace os::base64 {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Number of "=" at the end: 0, 1 or 2, or -1 when a "=" stands anywhere else.
int paddingOf(const char* text, size_t len) {
  int padding = 0;
  if (text[len - 1] == '=') padding = text[len - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < len - static_cast<size_t>(padding); i++) {
    if (text[i] == '=') return -1;
  }
  return padding;
}

}  // namespace

const char* encode(const void* data, size_t len, char* out) {
  const auto* in = static_cast<const uint8_t*>(data);
  char* o = out;
  for (size_t i = 0; i < len; i += 3) {
    const size_t n = len - i < 3 ? len - i : 3;
    // Bytes missing from the last group count as zero: the single byte 0x4D gives 0x4D0000,
    // sextets 19 and 16, and the text "TQ==".
    const uint32_t group = static_cast<uint32_t>(in[i]) << 16 | (n > 1 ? static_cast<uint32_t>(in[i + 1]) << 8 : 0U) |
                           (n > 2 ? static_cast<uint32_t>(in[i + 2]) : 0U);
    *o++ = ALPHABET[(group >> 18) & 63U];
    *o++ = ALPHABET[(group >> 12) & 63U];
    *o++ = n > 1 ? ALPHABET[(group >> 6) & 63U] : '=';
    *o++ = n > 2 ? ALPHABET[group & 63U] : '=';
  }
  *o = '\0';
  return out;
}

int decode(const char* text, uint8_t* out, size_t out_size) {
  const size_t len = std::strlen(text);
  if (len == 0 || len % 4 != 0) return -1;
  const int padding = paddingOf(text, len);
  if (padding < 0) return -1;
  const size_t decoded = len / 4 * 3 - static_cast<size_t>(padding);
  if (decoded > out_size) return -1;
  size_t n = 0;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; k++) {
      const char c = text[i + k];
      // Padding may read as zero because paddingOf has already confined it to the end.
      const int v = c == '=' ? 0 : sextet(c);
      if (v < 0) return -1;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // The bound on n drops the padding's bytes: "TQ==" has decoded = 1, so only 0x4D is stored.
    for (int shift = 16; shift >= 0 && n < decoded; shift -= 8) out[n++] = static_cast<uint8_t>(group >> shift);
  }
  return static_cast<int>(decoded);
}

}  // namespace os::base64
