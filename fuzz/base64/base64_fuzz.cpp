// Base64 decoding of arbitrary text, and the round trip of arbitrary bytes. The first input byte
// is the size of the output buffer (an exact heap allocation, so that any write past it is seen);
// the rest is the text, up to its first NUL.
//
// decode refuses exactly the texts its interface calls invalid (empty, a length that is not a
// multiple of 4, a character outside the alphabet, "=" other than one or two at the very end, more
// bytes than the buffer holds) and otherwise yields len / 4 * 3 bytes less one per "="; encoding
// those bytes and decoding again gives them back. Encoding the input's bytes gives a text of
// encodedLength characters that decodes to them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "vexlo_chibios/util/base64.h"

namespace {

using fuzz::check;

constexpr const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The number of bytes the text stands for, or -1 when it is not valid base64.
long expected_length(const std::string& text) {
  const size_t len = text.size();
  if (len == 0 || len % 4 != 0) return -1;
  const size_t body = text.find_last_not_of('=') + 1;  // 0 when the text is all "="
  const size_t padding = len - body;
  if (padding > 2 || text.find_first_not_of(ALPHABET) < body) return -1;
  return static_cast<long>(len / 4 * 3 - padding);
}

std::vector<uint8_t> decoded(const std::string& text, size_t out_size, int& result) {
  const std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);  // exactly out_size bytes
  result = os::base64::decode(text.c_str(), out.get(), out_size);
  return result > 0 ? std::vector<uint8_t>(out.get(), out.get() + result) : std::vector<uint8_t>{};
}

std::string encoded(const uint8_t* data, size_t len) {
  std::string text(os::base64::encodedLength(len) + 1, '?');
  const char* out = os::base64::encode(data, len, text.data());
  check(out == text.data(), "encode returns its buffer");
  check(std::strlen(out) == os::base64::encodedLength(len), "encode writes encodedLength characters and a terminator");
  text.resize(os::base64::encodedLength(len));
  return text;
}

void check_decoding(const std::string& text, size_t out_size) {
  int result = 0;
  const std::vector<uint8_t> bytes = decoded(text, out_size, result);
  const long expected = expected_length(text);
  if (expected < 0 || static_cast<size_t>(expected) > out_size) {
    check(result == -1, "an invalid text or one too long for the buffer is refused");
    return;
  }
  check(result == expected, "a valid text yields three bytes per four characters less the padding");
  int again = 0;
  check(decoded(encoded(bytes.data(), bytes.size()), bytes.size(), again) == bytes && again == result,
        "the decoded bytes survive encoding and decoding");
}

void check_round_trip(const uint8_t* data, size_t len) {
  const std::string text = encoded(data, len);
  int result = 0;
  const std::vector<uint8_t> bytes = decoded(text, len, result);
  if (len == 0) {
    check(result == -1, "the empty text is refused");
    return;
  }
  check(result == static_cast<int>(len) && std::memcmp(bytes.data(), data, len) == 0, "encoded bytes decode to themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  check_decoding(text, data[0]);
  check_round_trip(data + 1, size - 1);
  return 0;
}
