// Base64 text (RFC 4648 alphabet, "=" padding) of binary data, and back. No state, no allocation;
// callable from any thread. Cost: linear in the length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::base64 {

// Characters of the text for len bytes, without the terminator.
constexpr size_t encodedLength(size_t len) { return (len + 2) / 3 * 4; }

// Writes the text of len bytes and a terminator into out, which must hold encodedLength(len) + 1
// characters; returns out.
const char* encode(const void* data, size_t len, char* out);

// Decodes the text into out and returns the number of bytes it holds, or -1 when the text is not
// valid base64: empty, a length that is not a multiple of 4, a character outside the alphabet,
// padding other than one or two "=" at the very end, or more bytes than out_size (out may then
// be partly written).
int decode(const char* text, uint8_t* out, size_t out_size);

}  // namespace os::base64
