// The serial-line CAN protocol spoken by the host endpoints (TCP clients and the pseudo-terminal):
// ASCII commands ending in CR (LF is taken too), answered with CR for success and BEL for an error.
// Frames travel only while the channel is open (O; L opens it listen-only). Extended data frames:
// T, 8 hex digits of identifier, the length digit, 2 hex digits per byte; t, r and R for standard
// and remote frames. Frames from the bus are sent to the host in the same form, after Z1 with the
// time of the frame on the bus (milliseconds of virtual time modulo 60000, 4 hex digits). Anything malformed
// is answered with BEL and dropped; a session never blocks: a host that does not read loses output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "can_bus.h"

namespace sim::can {

class SlcanSession final : public Participant {
 public:
  // Takes over a non-blocking descriptor; the caller keeps ownership (and closes it after stop()).
  void start(int fd, unsigned bus);
  void stop();
  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Handles bytes received from the host.
  void feed(const char* bytes, size_t length);

  bool offer(Frame& out) override;
  void transmitted() override;
  void receive(const Frame& frame) override;

  uint64_t dropped_frames() const { return dropped_; }

 private:
  static constexpr size_t LINE_CAPACITY = 32;       // longest valid command: T + 8 + 1 + 16
  static constexpr size_t TX_QUEUE = 256;      // frames from the host waiting for the bus
  static constexpr size_t OUT_BUFFER = 16384;  // bytes for the host not yet written

  void command(const char* line, size_t length);
  bool frame_command(const char* line, size_t length);
  void reply(const char* text);
  void write_out(const char* text, size_t length);
  void flush();

  int fd_ = -1;
  unsigned bus_ = 0;
  bool open_ = false;
  bool listen_only_ = false;
  bool timestamps_ = false;
  char line_[LINE_CAPACITY];
  size_t line_length_ = 0;
  bool line_overflow_ = false;
  bool after_cr_ = false;  // the last byte fed was a CR
  Frame queue_[TX_QUEUE];
  size_t queue_head_ = 0;
  size_t queue_count_ = 0;
  char out_[OUT_BUFFER];
  size_t out_length_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace sim::can
