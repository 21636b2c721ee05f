// The serial-line CAN parser of the simulator's host endpoints. The input is what a host sends to
// a session; the session's replies, the frames it puts on the bus and the frames it passes to the
// host are compared with a model of the protocol:
//   - every CR, BEL or LF ends a command and gets exactly one reply, except an LF right after a
//     CR, however the bytes are split into reads;
//   - a line longer than 32 characters, an unknown command and a malformed frame get BEL;
//   - O opens, L opens listen-only, C closes; a frame is taken (z or Z) only while open and not
//     listen-only; Z0 and Z1 switch timestamps (not used here) and are the only Z commands taken;
//   - a frame command that finds the queue full waits for the bus (the flow itself is the subject
//     of slcan_flow_fuzz.cpp): here the bus is run before such a command is sent;
//   - every frame taken reaches the bus unchanged and in order, except that C drops those queued
//     behind the one offered to the bus;
//   - frames of other nodes reach the host, in canonical form, exactly while the channel is open.
// The first byte steers how lines are read: bit 0 set gives a CR LF pair to the session in one
// read, otherwise every terminator ends a read. Three byte values are not sent as they are but
// steer the run: 0xFF lets the bus carry all that is offered (the bytes of an unfinished line are
// given to the session first); 0xFE and a frame has another node send that frame; 0xFD and a frame
// sends the frame's command, ended by CR, as a host would (well-formed frames are then common,
// and the bytes around them still mutate freely). A frame is a flags byte (bits 0-3 length modulo
// 9, bit 4 extended, bit 5 remote, bit 6 lower-case hexadecimal digits in a command), four
// identifier bytes (little-endian, masked to 11 or 29 bits) and the data bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "can_bus.h"
#include "can_slcan.h"
#include "check.h"
#include "slcan_support.h"
#include "sim_clock_fake.h"

namespace {

using fuzz::check;
using fuzz::frame_from;
using fuzz::text_of;
using sim::can::Frame;

constexpr unsigned BUS = 0;
constexpr size_t LINE_CAPACITY = 32;
constexpr size_t QUEUE_CAPACITY = 256;
constexpr uint8_t RUN_BUS = 0xFF;
constexpr uint8_t NODE_FRAME = 0xFE;
constexpr uint8_t HOST_FRAME = 0xFD;

bool hex_digits(const std::string& s, size_t from, size_t count, uint32_t& value) {
  value = 0;
  for (size_t i = from; i < from + count; i++) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    value = value << 4 | static_cast<uint32_t>(std::stoul(s.substr(i, 1), nullptr, 16));
  }
  return true;
}

// t/r: 3 identifier digits up to 7FF; T/R: 8 digits up to 1FFFFFFF; a length digit 0-8; two digits
// per data byte for t/T, none for r/R.
bool well_formed_frame(const std::string& line) {
  const bool extended = line[0] == 'T' || line[0] == 'R';
  const bool remote = line[0] == 'r' || line[0] == 'R';
  const size_t id_digits = extended ? 8 : 3;
  uint32_t id = 0;
  uint32_t unused = 0;
  if (line.size() < id_digits + 2 || !hex_digits(line, 1, id_digits, id) || id > (extended ? 0x1FFFFFFFU : 0x7FFU)) return false;
  const char length = line[1 + id_digits];
  if (length < '0' || length > '8') return false;
  const size_t data_digits = remote ? 0 : 2 * static_cast<size_t>(length - '0');
  return line.size() == id_digits + 2 + data_digits && hex_digits(line, id_digits + 2, data_digits, unused);
}

std::string canonical(const std::string& line) {
  std::string out = line.substr(0, 1);
  for (size_t i = 1; i < line.size(); i++) out += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  return out;
}

class OtherNode final : public sim::can::Participant {
 public:
  bool offer(Frame& out) override {
    if (queue.empty()) return false;
    out = queue.front();
    return true;
  }
  void transmitted() override {
    sent.push_back(queue.front());
    queue.pop_front();
  }
  void receive(const Frame& frame) override { received.push_back(frame); }

  std::deque<Frame> queue;
  std::vector<Frame> sent;      // during the current run of the bus
  std::vector<Frame> received;  // from the session, not yet checked
};

// The protocol as the session's interface describes it.
class Model {
 public:
  static constexpr const char* ANY_SUCCESS = "";  // a reply that is not BEL

  void reset() { *this = Model{}; }

  // The reply a byte of the stream calls for, if it ends a command.
  void byte(char c) {
    if (is_terminator(c)) {
      if (!(c == '\n' && previous_ == '\r')) replies.push_back(reply_to(line_));
      line_.clear();
    } else {
      line_ += c;
    }
    previous_ = c;
  }

  // A frame the session sent on the bus: the oldest one taken.
  void on_bus(const Frame& f) {
    check(!pending_.empty() && text_of(f) == pending_.front(), "the bus carries only frames the host sent, in order");
    pending_.pop_front();
  }

  static bool is_terminator(char c) { return c == '\r' || c == '\a' || c == '\n'; }
  // The byte would end a frame command while the session's queue for the bus is full.
  bool would_wait(char c) const {
    return is_terminator(c) && !line_.empty() && std::strchr("tTrR", line_[0]) != nullptr && pending_.size() == QUEUE_CAPACITY;
  }
  bool open() const { return open_; }
  bool timestamps() const { return timestamps_; }
  bool all_sent() const { return pending_.empty(); }
  std::vector<std::string> replies;

 private:
  std::string reply_to(const std::string& line) {
    if (line.size() > LINE_CAPACITY) return "\a";
    if (line.empty()) return "\r";
    switch (line[0]) {
      case 'O':
      case 'L':
        open_ = true;
        listen_only_ = line[0] == 'L';
        return "\r";
      case 'C':
        open_ = false;
        if (pending_.size() > 1) pending_.resize(1);
        return "\r";
      case 'S':
        return line == "S8" ? "\r" : "\a";
      case 't':
      case 'T':
      case 'r':
      case 'R':
        return frame_reply(line);
      case 'V':
      case 'v':
      case 'N':
      case 'F':
      case 'M':
      case 'm':
      case 'Q':
      case 'X':
      case 'W':
        return ANY_SUCCESS;
      case 'Z':
        if (line != "Z0" && line != "Z1") return "\a";
        timestamps_ = line == "Z1";
        return "\r";
      default:
        return "\a";
    }
  }

  std::string frame_reply(const std::string& line) {
    if (!open_ || listen_only_ || !well_formed_frame(line)) return "\a";
    pending_.push_back(canonical(line));
    return line[0] == 't' || line[0] == 'r' ? "z\r" : "Z\r";
  }

  std::string line_;
  char previous_ = '\0';
  bool open_ = false;
  bool listen_only_ = false;
  bool timestamps_ = false;
  std::deque<std::string> pending_;  // taken, not on the bus yet
};

int g_session_fd = -1;
int g_host = -1;  // the host's end of the session's socket
sim::can::SlcanSession g_session;
OtherNode g_node;
Model g_model;
std::string g_unread;  // bytes for the session not given to it yet

std::string host_reads() {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(g_host, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Replies end in CR, or are a BEL.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    current += c;
    if (c == '\r' || c == '\a') {
      out.push_back(current);
      current.clear();
    }
  }
  check(current.empty(), "the session sends whole replies");
  return out;
}

void give_unread() {
  check(g_session.feed(g_unread.data(), g_unread.size()) == g_unread.size(), "a session that waits for nothing takes all it is given");
  g_unread.clear();
  const std::vector<std::string> got = tokens(host_reads());
  check(got.size() == g_model.replies.size(), "every command gets exactly one reply");
  for (size_t i = 0; i < got.size(); i++) {
    const std::string& want = g_model.replies[i];
    check(want == Model::ANY_SUCCESS ? got[i] != "\a" : got[i] == want, "each command gets the reply the protocol gives it");
  }
  g_model.replies.clear();
}

// Frame lines with their timestamps (4 digits before the CR) taken out, while they are on.
std::string without_timestamps(const std::string& text) {
  if (!g_model.timestamps()) return text;
  std::string out;
  size_t from = 0;
  for (size_t cr = text.find('\r'); cr != std::string::npos; from = cr + 1, cr = text.find('\r', from)) {
    check(cr - from >= 4, "a timestamped frame line has its 4 digits");
    out += text.substr(from, cr - from - 4) + "\r";
  }
  return out + text.substr(from);
}

void run_bus() {
  give_unread();
  g_node.sent.clear();
  fuzz::run_events();
  check(g_node.queue.empty(), "the bus carries every frame offered");
  for (const Frame& f : g_node.received) g_model.on_bus(f);
  g_node.received.clear();
  std::string expected;
  if (g_model.open()) {
    for (const Frame& f : g_node.sent) expected += text_of(f) + "\r";
  }
  check(without_timestamps(host_reads()) == expected, "frames of other nodes reach the host exactly while the channel is open");
}

void send_byte(uint8_t b, bool cr_lf_in_one_read, bool lf_follows) {
  const char c = static_cast<char>(b);
  if (g_model.would_wait(c)) run_bus();
  g_unread += c;
  g_model.byte(c);
  if (c == '\n' || (c == '\r' && !(cr_lf_in_one_read && lf_follows))) give_unread();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::session_socket_pair(g_session_fd, g_host);
  check(sim::can::attach(BUS, g_node), "the other node joins the bus");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cr_lf_in_one_read = (data[0] & 1U) != 0;
  g_model.reset();
  g_session.start(g_session_fd, BUS);
  for (size_t i = 1; i < size; i++) {
    const uint8_t b = data[i];
    const bool lf_follows = i + 1 < size && data[i + 1] == '\n';
    if (b == RUN_BUS) {
      run_bus();
    } else if (b == NODE_FRAME || b == HOST_FRAME) {
      size_t used = 0;
      bool lower_case = false;
      const Frame f = frame_from(data + i + 1, size - i - 1, used, lower_case);
      i += used;
      if (b == NODE_FRAME) {
        give_unread();
        g_node.queue.push_back(f);
        sim::can::kick(BUS);
      } else {
        std::string command = text_of(f);
        for (size_t k = 1; lower_case && k < command.size(); k++)
          command[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(command[k])));
        for (char c : command) send_byte(static_cast<uint8_t>(c), cr_lf_in_one_read, false);
        send_byte('\r', cr_lf_in_one_read, i + 1 < size && data[i + 1] == '\n');
      }
    } else {
      send_byte(b, cr_lf_in_one_read, lf_follows);
    }
  }
  run_bus();
  check(g_model.all_sent(), "every frame taken and not dropped by a close reaches the bus");
  g_session.stop();
  return 0;
}
