// Flow control of the serial-line CAN session: a host writes far more than the bus carries, in
// pieces of any size, while the bus runs for stretches of any length. Whatever the session does
// not take stays with the host (as in a TCP socket) and is offered again. At the end, once the
// host has written everything and the bus has carried it:
//   - every byte was taken, and every command got exactly one reply, in order: z or Z for a
//     well-formed frame, BEL for a malformed one or noise, CR for an empty line;
//   - the bus carried exactly the well-formed frames, each once, in the order written;
//   - the session never took more than it said it had room for.
// The input is a list of steps. A byte below 0x80 writes one line: bits 0-1 pick a well-formed
// frame (the frame follows as in slcan_support.h), a frame with one digit broken, noise (up to 8
// bytes follow, terminators among them taken out) or an empty line; bits 2-3 pick the terminator
// (CR, BEL, LF, CR LF; CR or BEL for an empty line); bits 4-6 repeat the line 2^n times, so that
// short inputs overrun the queue for the bus. 0x80 to 0xBF lets the host's socket hand (low 6 bits + 1) × 32 bytes to
// the session; 0xC0 and above runs the bus for (low 6 bits) × 50 microseconds.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "can_bus.h"
#include "can_slcan.h"
#include "check.h"
#include "slcan_support.h"
#include "sim_clock_fake.h"

namespace {

using fuzz::check;
using sim::can::Frame;

constexpr unsigned BUS = 0;
constexpr uint64_t TICKS_PER_US = 72;

class Listener final : public sim::can::Participant {
 public:
  bool offer(Frame&) override { return false; }
  void transmitted() override {}
  void receive(const Frame& frame) override { received.push_back(fuzz::text_of(frame)); }
  std::vector<std::string> received;
};

int g_session_fd = -1;
int g_host = -1;
sim::can::SlcanSession g_session;
Listener g_listener;

struct Host {
  std::string unsent;  // written by the host, not yet taken by the session
  std::string expected_replies;
  std::vector<std::string> expected_frames;
  std::string replies;

  void write_line(const std::string& line, unsigned terminator, const char* reply, bool frame = false) {
    static const char* const TERMINATORS[] = {"\r", "\a", "\n", "\r\n"};
    for (unsigned i = 0; i < repeat; i++) {
      unsent += line + TERMINATORS[terminator];
      expected_replies += reply;
      if (frame) expected_frames.push_back(line);
    }
  }
  unsigned repeat = 1;

  // Hands up to `limit` bytes to the session, as a socket read would.
  void deliver(size_t limit) {
    const size_t room = g_session.input_room();
    const size_t offered = std::min({limit, unsent.size(), room});
    const size_t taken = g_session.feed(unsent.data(), offered);
    check(taken == offered, "the session takes what fits in the room it reports");
    unsent.erase(0, taken);
    read_replies();
  }

  void read_replies() {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(g_host, buf, sizeof buf, MSG_DONTWAIT)) > 0) replies.append(buf, static_cast<size_t>(n));
  }
};
Host g_hostside;

// One line step; returns the input bytes it used after the step byte.
size_t line_step(uint8_t step, const uint8_t* data, size_t size) {
  const unsigned kind = step & 3U;
  const unsigned terminator = (step >> 2) & 3U;
  g_hostside.repeat = 1U << ((step >> 4) & 7U);
  size_t used = 0;
  if (kind == 0 || kind == 1) {
    bool lower_case = false;
    const Frame f = fuzz::frame_from(data, size, used, lower_case);
    std::string text = fuzz::text_of(f);
    if (kind == 1) {
      text[1] = 'G';  // not a hex digit
      g_hostside.write_line(text, terminator, "\a");
    } else {
      g_hostside.write_line(text, terminator, f.extended ? "Z\r" : "z\r", true);
    }
  } else if (kind == 2) {
    std::string noise = "?";
    for (; used < 8 && used < size; used++) {
      const char c = static_cast<char>(data[used]);
      if (c != '\r' && c != '\n' && c != '\a') noise += c;
    }
    g_hostside.write_line(noise, terminator, "\a");
  } else {
    g_hostside.write_line("", terminator & 1U, "\r");  // an empty line ends in CR or BEL: LF after a CR is no line
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::session_socket_pair(g_session_fd, g_host);
  // Room for every reply of the largest input without reading it, so the replies are never dropped.
  const int big = 1 << 22;
  ::setsockopt(g_session_fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  check(sim::can::attach(BUS, g_listener), "the listener joins the bus");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_hostside = Host{};
  g_listener.received.clear();
  g_session.start(g_session_fd, BUS);
  g_session.feed("O\r", 2);
  g_hostside.read_replies();
  check(g_hostside.replies == "\r", "the channel opens");
  g_hostside.replies.clear();
  for (size_t i = 0; i < size; i++) {
    const uint8_t step = data[i];
    if (step < 0x80) {
      i += line_step(step, data + i + 1, size - i - 1);
    } else if (step < 0xC0) {
      g_hostside.deliver((static_cast<size_t>(step & 0x3FU) + 1) * 32);
    } else {
      fuzz::run_events_for((step & 0x3FU) * 50 * TICKS_PER_US);
      g_hostside.read_replies();
    }
  }
  // The host writes the rest as the session makes room; the bus carries it.
  for (size_t rounds = 0; !g_hostside.unsent.empty(); rounds++) {
    check(rounds < 1000000, "the session goes on taking input as the bus frees room");
    g_hostside.deliver(g_hostside.unsent.size());
    fuzz::run_events_for(100 * TICKS_PER_US);
  }
  fuzz::run_events();
  g_hostside.read_replies();
  check(g_hostside.replies == g_hostside.expected_replies, "every command gets its reply, in order");
  check(g_listener.received == g_hostside.expected_frames, "the bus carries every well-formed frame once, in order");
  g_session.stop();
  return 0;
}
