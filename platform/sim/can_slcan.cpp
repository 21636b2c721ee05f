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
  State fresh{};
  resume(fd, bus, fresh);
}

void SlcanSession::resume(int fd, unsigned bus, const State& state) {
  fd_ = fd;
  bus_ = bus;
  st_ = state;
  attach(bus, *this);
  if (st_.queue_count > 0) kick(bus);
}

void SlcanSession::stop() {
  detach(*this);
  fd_ = -1;
}

size_t SlcanSession::feed(const char* bytes, size_t length) {
  const size_t taken = length < input_room() ? length : input_room();
  for (size_t i = 0; i < taken; i++) st_.in[(st_.in_head + st_.in_count + i) % INPUT_BUFFER] = bytes[i];
  st_.in_count = static_cast<uint16_t>(st_.in_count + taken);
  take_input();
  return taken;
}

void SlcanSession::take_input() {
  while (st_.in_count > 0 && take_byte(st_.in[st_.in_head])) {
    st_.in_head = static_cast<uint16_t>((st_.in_head + 1) % INPUT_BUFFER);
    st_.in_count--;
  }
  flush();
}

// False when the byte ends a frame command while the queue for the bus is full: it waits.
bool SlcanSession::take_byte(char c) {
  if (c == '\r' || c == '\a' || c == '\n') {
    // A CR LF pair ends one command, not two: the empty line after CR is not answered, also when
    // the pair is split over two reads.
    const bool empty_after_cr = c == '\n' && st_.after_cr;
    if (st_.line_overflow) {
      reply("\a");
    } else if (!empty_after_cr && !command(st_.line, st_.line_length)) {
      return false;
    }
    st_.line_length = 0;
    st_.line_overflow = false;
  } else if (st_.line_length < LINE_CAPACITY) {
    st_.line[st_.line_length++] = c;
  } else {
    st_.line_overflow = true;  // noise or an overlong line: refused once its terminator comes
  }
  st_.after_cr = c == '\r';
  return true;
}

// Runs and answers a command; false (nothing done) for a frame while the queue is full.
bool SlcanSession::command(const char* line, size_t length) {
  if (length == 0) {
    reply("\r");
    return true;
  }
  switch (line[0]) {
    case 'O':
      st_.open = true;
      st_.listen_only = false;
      reply("\r");
      return true;
    case 'L':
      st_.open = true;
      st_.listen_only = true;
      reply("\r");
      return true;
    case 'C':
      st_.open = false;
      // The frame at the head is offered to the bus, maybe already on the wire: it stays until
      // it is sent, so that its end takes no later frame off the queue. The others are dropped.
      if (st_.queue_count > 1) st_.queue_count = 1;
      reply("\r");
      return true;
    case 'S':  // only 1 Mbit/s is on offer
      reply(length == 2 && line[1] == '8' ? "\r" : "\a");
      return true;
    case 'V':
      reply("V1013\r");
      return true;
    case 'v':
      reply("v0100\r");
      return true;
    case 'N':
      reply("NSIM0\r");
      return true;
    case 'F':
      reply("F00\r");
      return true;
    case 'Z':  // Z1: frames to the host carry their time on the bus
      if (length == 2 && (line[1] == '0' || line[1] == '1')) {
        st_.timestamps = line[1] == '1';
        reply("\r");
      } else {
        reply("\a");
      }
      return true;
    case 'M':
    case 'm':
    case 'Q':
    case 'X':
    case 'W':
      reply("\r");
      return true;
    case 't':
    case 'T':
    case 'r':
    case 'R':
      if (st_.queue_count == TX_QUEUE) return false;
      if (frame_command(line, length))
        reply(line[0] == 't' || line[0] == 'r' ? "z\r" : "Z\r");
      else
        reply("\a");
      return true;
    default:
      reply("\a");
      return true;
  }
}

bool SlcanSession::frame_command(const char* line, size_t length) {
  if (!st_.open || st_.listen_only) return false;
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
  st_.queue[(st_.queue_head + st_.queue_count) % TX_QUEUE] = f;
  st_.queue_count++;
  kick(bus_);
  return true;
}

bool SlcanSession::offer(Frame& out) {
  if (st_.queue_count == 0) return false;
  out = st_.queue[st_.queue_head];
  return true;
}

void SlcanSession::transmitted() {
  if (st_.queue_count == 0) return;
  st_.queue_head = static_cast<uint16_t>((st_.queue_head + 1) % TX_QUEUE);
  st_.queue_count--;
  if (st_.in_count > 0) take_input();  // a frame command may be waiting for this room
}

void SlcanSession::receive(const Frame& frame) {
  if (!st_.open) return;
  char text[32];
  write_out(text, format_frame(frame, st_.timestamps, text));
  flush();
}

void SlcanSession::reply(const char* text) { write_out(text, strlen(text)); }

void SlcanSession::write_out(const char* text, size_t length) {
  if (st_.out_length + length > OUT_BUFFER) {
    st_.dropped_output++;
    if (!st_.output_dropping) {
      st_.output_dropping = true;
      fprintf(stderr, "torvin-sim: CAN%u: an SLCAN client does not read; what it is sent is dropped until it reads again\n", bus_ + 1);
    }
    return;
  }
  std::memcpy(st_.out + st_.out_length, text, length);
  st_.out_length += static_cast<uint32_t>(length);
}

void SlcanSession::flush() {
  while (st_.out_length > 0 && fd_ >= 0) {
    // send() keeps a vanished TCP peer from raising SIGPIPE; a terminal takes write().
    ssize_t n = ::send(fd_, st_.out, st_.out_length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, st_.out, st_.out_length);
    if (n <= 0) return;  // EAGAIN, or a peer that went away: its read side reports that
    std::memmove(st_.out, st_.out + n, st_.out_length - static_cast<size_t>(n));
    st_.out_length -= static_cast<uint32_t>(n);
  }
  st_.output_dropping = false;
}

}  // namespace sim::can
