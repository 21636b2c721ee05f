// The serial-line CAN protocol spoken by the host endpoints (TCP clients and the pseudo-terminal):
// ASCII commands ending in CR, BEL or LF (a CR LF pair ends one command), answered with CR for
// success and BEL for an error. Frames travel only while the channel is open (O; L opens it
// listen-only). Extended data frames: T, 8 hex digits of identifier, the length digit, 2 hex digits
// per byte; t, r and R for standard and remote frames. Frames from the bus are sent to the host in
// the same form, after Z1 with the time of the frame on the bus (milliseconds of virtual time
// modulo 60000, 4 hex digits). Anything malformed is answered with BEL and dropped.
//
// Nothing the host sends is lost: while the frames waiting for the bus fill the queue, the session
// stops taking bytes (input_room() is 0), so that the endpoint stops reading and the host's own
// flow control holds the rest; it goes on as the bus carries the queue away. Output to a host that
// does not read is dropped beyond the output buffer, with one notice on standard error per episode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "can_bus.h"

namespace sim::can {

class SlcanSession final : public Participant {
 public:
  static constexpr size_t LINE_CAPACITY = 32;   // longest valid command: T + 8 + 1 + 16
  static constexpr size_t TX_QUEUE = 256;       // frames from the host waiting for the bus
  static constexpr size_t INPUT_BUFFER = 2048;  // bytes from the host not yet taken
  static constexpr size_t OUT_BUFFER = 16384;   // bytes for the host not yet written

  // Everything a session is besides its place on the bus: kept as it is over a processor reset.
  struct State {
    bool open;
    bool listen_only;
    bool timestamps;
    bool line_overflow;
    bool after_cr;         // the last byte taken was a CR
    bool output_dropping;  // output is being dropped (notice given)
    uint16_t line_length;
    char line[LINE_CAPACITY];
    uint16_t in_head;
    uint16_t in_count;
    char in[INPUT_BUFFER];
    uint16_t queue_head;
    uint16_t queue_count;
    Frame queue[TX_QUEUE];
    uint32_t out_length;
    char out[OUT_BUFFER];
    uint64_t dropped_output;
  };

  // Takes over a non-blocking descriptor; the caller keeps ownership (and closes it after stop()).
  void start(int fd, unsigned bus);
  // The same with the state of a session before a processor reset.
  void resume(int fd, unsigned bus, const State& state);
  void stop();
  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const State& state() const { return st_; }

  // Bytes the session can take now.
  size_t input_room() const { return INPUT_BUFFER - st_.in_count; }
  // Takes bytes received from the host, at most input_room(); returns how many it took.
  size_t feed(const char* bytes, size_t length);

  bool offer(Frame& out) override;
  void transmitted() override;
  void receive(const Frame& frame) override;

  uint64_t dropped_output() const { return st_.dropped_output; }

 private:
  void take_input();
  bool take_byte(char c);
  bool command(const char* line, size_t length);
  bool frame_command(const char* line, size_t length);
  void reply(const char* text);
  void write_out(const char* text, size_t length);
  void flush();

  int fd_ = -1;
  unsigned bus_ = 0;
  State st_{};
};

}  // namespace sim::can
