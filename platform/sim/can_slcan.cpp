// Serial-line CAN sessions (see can_slcan.h).
#include "can_slcan.h"

#include "sim.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sim::can {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly `digits` hex digits; false on anything else.
bool parse_hex(const char* s, unsigned digits, uint32_t& out) {
  out = 0;
  for (unsigned i = 0; i < digits; i++) {
    const int d = hex_digit(s[i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

constexpr char HEX[] = "0123456789ABCDEF";

size_t put_hex(char* out, uint32_t value, unsigned digits) {
  for (unsigned i = 0; i < digits; i++) out[i] = HEX[(value >> (4 * (digits - 1 - i))) & 0xFU];
  return digits;
}

// A frame line; with a timestamp, the time of its end on the bus in milliseconds modulo 60000.
size_t format_frame(const Frame& f, bool timestamp, char* out) {
  size_t n = 0;
  out[n++] = f.extended ? (f.remote ? 'R' : 'T') : (f.remote ? 'r' : 't');
  n += put_hex(out + n, f.id, f.extended ? 8U : 3U);
  out[n++] = static_cast<char>('0' + f.size);
  for (unsigned i = 0; !f.remote && i < f.size; i++) n += put_hex(out + n, f.data[i], 2);
  if (timestamp) n += put_hex(out + n, static_cast<uint32_t>(now() / (TICKS_PER_SECOND / 1000) % 60000), 4);
  out[n++] = '\r';
  return n;
}

}  // namespace

void SlcanSession::start(int fd, unsigned bus) {
  fd_ = fd;
  bus_ = bus;
  open_ = false;
  listen_only_ = false;
  timestamps_ = false;
  line_length_ = 0;
  line_overflow_ = false;
  after_cr_ = false;
  queue_head_ = 0;
  queue_count_ = 0;
  out_length_ = 0;
  attach(bus, *this);
}

void SlcanSession::stop() {
  detach(*this);
  fd_ = -1;
}

void SlcanSession::feed(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // A CR LF pair ends one command, not two: the empty line after CR is not answered, also when
      // the pair is split over two reads.
      const bool empty_after_cr = c == '\n' && after_cr_;
      if (line_overflow_) {
        reply("\a");
      } else if (!empty_after_cr) {
        command(line_, line_length_);
      }
      line_length_ = 0;
      line_overflow_ = false;
    } else if (line_length_ < LINE_CAPACITY) {
      line_[line_length_++] = c;
    } else {
      line_overflow_ = true;  // noise or an overlong line: refused once its terminator comes
    }
    after_cr_ = c == '\r';
  }
  flush();
}

void SlcanSession::command(const char* line, size_t length) {
  if (length == 0) {
    reply("\r");
    return;
  }
  switch (line[0]) {
    case 'O':
      open_ = true;
      listen_only_ = false;
      reply("\r");
      return;
    case 'L':
      open_ = true;
      listen_only_ = true;
      reply("\r");
      return;
    case 'C':
      open_ = false;
      // The frame at the head is offered to the bus, maybe already on the wire: it stays until
      // it is sent, so that its end takes no later frame off the queue. The others are dropped.
      if (queue_count_ > 1) queue_count_ = 1;
      reply("\r");
      return;
    case 'S':  // only 1 Mbit/s is on offer
      reply(length == 2 && line[1] == '8' ? "\r" : "\a");
      return;
    case 'V':
      reply("V1013\r");
      return;
    case 'v':
      reply("v0100\r");
      return;
    case 'N':
      reply("NSIM0\r");
      return;
    case 'F':
      reply("F00\r");
      return;
    case 'Z':  // Z1: frames to the host carry their time on the bus
      if (length == 2 && (line[1] == '0' || line[1] == '1')) {
        timestamps_ = line[1] == '1';
        reply("\r");
      } else {
        reply("\a");
      }
      return;
    case 'M':
    case 'm':
    case 'Q':
    case 'X':
    case 'W':
      reply("\r");
      return;
    case 't':
    case 'T':
    case 'r':
    case 'R':
      if (frame_command(line, length)) reply(line[0] == 't' || line[0] == 'r' ? "z\r" : "Z\r");
      else reply("\a");
      return;
    default:
      reply("\a");
      return;
  }
}

bool SlcanSession::frame_command(const char* line, size_t length) {
  if (!open_ || listen_only_) return false;
  Frame f;
  f.extended = line[0] == 'T' || line[0] == 'R';
  f.remote = line[0] == 'r' || line[0] == 'R';
  const unsigned id_digits = f.extended ? 8U : 3U;
  if (length < 1 + id_digits + 1) return false;
  uint32_t id = 0;
  if (!parse_hex(line + 1, id_digits, id) || id > (f.extended ? 0x1FFFFFFFU : 0x7FFU)) return false;
  const int dlc = line[1 + id_digits] - '0';
  if (dlc < 0 || dlc > 8) return false;
  const size_t data_digits = f.remote ? 0U : static_cast<size_t>(dlc) * 2U;
  if (length != 1 + id_digits + 1 + data_digits) return false;
  f.id = id;
  f.size = static_cast<uint8_t>(dlc);
  for (int i = 0; !f.remote && i < dlc; i++) {
    uint32_t byte = 0;
    if (!parse_hex(line + 2 + id_digits + 2 * i, 2, byte)) return false;
    f.data[i] = static_cast<uint8_t>(byte);
  }
  if (queue_count_ == TX_QUEUE) {
    dropped_++;
    return false;
  }
  queue_[(queue_head_ + queue_count_) % TX_QUEUE] = f;
  queue_count_++;
  kick(bus_);
  return true;
}

bool SlcanSession::offer(Frame& out) {
  if (queue_count_ == 0) return false;
  out = queue_[queue_head_];
  return true;
}

void SlcanSession::transmitted() {
  if (queue_count_ == 0) return;
  queue_head_ = (queue_head_ + 1) % TX_QUEUE;
  queue_count_--;
}

void SlcanSession::receive(const Frame& frame) {
  if (!open_) return;
  char text[32];
  write_out(text, format_frame(frame, timestamps_, text));
  flush();
}

void SlcanSession::reply(const char* text) { write_out(text, strlen(text)); }

void SlcanSession::write_out(const char* text, size_t length) {
  if (out_length_ + length > OUT_BUFFER) {
    dropped_++;
    return;
  }
  std::memcpy(out_ + out_length_, text, length);
  out_length_ += length;
}

void SlcanSession::flush() {
  while (out_length_ > 0 && fd_ >= 0) {
    // send() keeps a vanished TCP peer from raising SIGPIPE; a terminal takes write().
    ssize_t n = ::send(fd_, out_, out_length_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, out_, out_length_);
    if (n <= 0) return;  // EAGAIN, or a peer that went away: its read side reports that
    std::memmove(out_, out_ + n, out_length_ - static_cast<size_t>(n));
    out_length_ -= static_cast<size_t>(n);
  }
}

}  // namespace sim::can
