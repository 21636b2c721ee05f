// Shared by the SLCAN fuzz targets: frames taken from fuzz input and written as the protocol writes
// them, and the socket pair between a session and its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "can_bus.h"
#include "check.h"

namespace fuzz {

// The frame's command text without its terminator, in upper-case hexadecimal.
inline std::string text_of(const sim::can::Frame& f) {
  char text[40];
  const char kind = f.extended ? (f.remote ? 'R' : 'T') : (f.remote ? 'r' : 't');
  int n = std::snprintf(text, sizeof text, f.extended ? "%c%08X%u" : "%c%03X%u", kind, static_cast<unsigned>(f.id), f.size);
  for (unsigned i = 0; !f.remote && i < f.size; i++) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", f.data[i]);
  return std::string(text, static_cast<size_t>(n));
}

// A frame from the input: a flags byte (bits 0-3 length modulo 9, bit 4 extended, bit 5 remote,
// bit 6 lower-case hexadecimal digits in a command), four identifier bytes (little-endian, masked
// to 11 or 29 bits) and the data bytes; bytes past the end read as 0. `used` is the count taken.
inline sim::can::Frame frame_from(const uint8_t* data, size_t size, size_t& used, bool& lower_case) {
  auto at = [&](size_t i) { return i < size ? data[i] : uint8_t{0}; };
  const uint8_t flags = at(0);
  sim::can::Frame f;
  f.extended = (flags & 0x10U) != 0;
  f.remote = (flags & 0x20U) != 0;
  f.size = static_cast<uint8_t>((flags & 0x0FU) % 9U);
  lower_case = (flags & 0x40U) != 0;
  const uint32_t id = static_cast<uint32_t>(at(1)) | static_cast<uint32_t>(at(2)) << 8 | static_cast<uint32_t>(at(3)) << 16 |
                      static_cast<uint32_t>(at(4)) << 24;
  f.id = id & (f.extended ? 0x1FFFFFFFU : 0x7FFU);
  for (unsigned i = 0; !f.remote && i < f.size; i++) f.data[i] = at(5 + i);
  used = 5 + (f.remote ? 0U : f.size);
  return f;
}

// A connected, non-blocking socket pair: one end for the session, the other for the host.
inline void session_socket_pair(int& session_fd, int& host_fd) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0, "a socket pair for the session");
  session_fd = fds[0];
  host_fd = fds[1];
}

}  // namespace fuzz
