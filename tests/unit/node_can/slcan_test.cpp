// The serial-line CAN session of the host endpoints: replies, frames both ways, bad input, floods.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "can_bus.h"
#include "can_slcan.h"
#include "sim.h"

namespace {

using sim::can::Frame;

class Recorder final : public sim::can::Participant {
 public:
  Recorder() { sim::can::attach(0, *this); }
  ~Recorder() { sim::can::detach(*this); }
  bool offer(Frame&) override { return false; }
  void transmitted() override {}
  void receive(const Frame& f) override { in.push_back(f); }
  std::vector<Frame> in;
};

class Slcan : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    session_.start(fds_[0], 0);
  }
  void TearDown() override {
    session_.stop();
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string send(const std::string& text) {
    session_.feed(text.data(), text.size());
    sim::spin(sim::ticks_from_us(2000));
    return host_reads();
  }
  std::string host_reads() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  int fds_[2] = {-1, -1};
  sim::can::SlcanSession session_;
  Recorder bus_;
};

TEST_F(Slcan, OpeningSequenceOfPythonCanAndFramesFromTheHost) {
  EXPECT_EQ(send("C\rS8\r\rO\rO\r"), "\r\r\r\r\r");
  EXPECT_EQ(send("T107D552A3010203\r"), "Z\r");
  EXPECT_EQ(send("t12320a0b\n"), "z\r");  // LF ends a line too
  EXPECT_EQ(send("R1234567F0\r"), "Z\r");
  ASSERT_EQ(bus_.in.size(), 3U);
  EXPECT_TRUE(bus_.in[0].extended);
  EXPECT_EQ(bus_.in[0].id, 0x107D552AU);
  EXPECT_EQ(bus_.in[0].size, 3);
  EXPECT_EQ(bus_.in[0].data[2], 3);
  EXPECT_FALSE(bus_.in[1].extended);
  EXPECT_EQ(bus_.in[1].id, 0x123U);
  EXPECT_EQ(bus_.in[1].data[1], 0x0B);
  EXPECT_TRUE(bus_.in[2].remote);
}

TEST_F(Slcan, FramesFromTheBusOnlyWhileOpen) {
  Frame f;
  f.id = 0x1ABCDEF0;
  f.size = 2;
  f.data[0] = 0xDE;
  f.data[1] = 0xAD;
  session_.receive(f);
  EXPECT_EQ(host_reads(), "");
  send("O\r");
  session_.receive(f);
  f.extended = false;
  f.id = 0x7FF;
  f.size = 0;
  session_.receive(f);
  EXPECT_EQ(host_reads(), "T1ABCDEF02DEAD\rt7FF0\r");
  send("C\r");
  session_.receive(f);
  EXPECT_EQ(host_reads(), "");
}

TEST_F(Slcan, MalformedInputIsRefusedAndDropped) {
  send("O\r");
  const char* bad[] = {
      "T107D552A9\r",          // length above 8
      "T107D552A30102\r",      // fewer data digits than the length says
      "T107D552A301020304\r",  // more
      "T2FFFFFFF0\r",          // identifier above 29 bits
      "t8000\r",               // above 11 bits
      "TXYZ\r",                // not hex
      "T107D552A1GG\r",
      "?\r",                                            // unknown command
      "S3\r",                                           // a bit rate the bus does not run at
      "T107D552A8000000000000000000000000000000000\r",  // overlong line
  };
  for (const char* line : bad) EXPECT_EQ(send(line), "\a") << line;
  EXPECT_TRUE(bus_.in.empty());
  send("L\r");  // listen-only: no frames from the host
  EXPECT_EQ(send("T0000000100\r"), "\a");
  EXPECT_TRUE(bus_.in.empty());
}

TEST_F(Slcan, ACrLfPairSplitOverTwoReadsEndsOneCommand) {
  EXPECT_EQ(send("O\r"), "\r");
  EXPECT_EQ(send("\n"), "");
  EXPECT_EQ(send("V\r"), "V1013\r");
  EXPECT_EQ(send("\n\n"), "\r");  // only the first LF follows a CR
}

TEST_F(Slcan, ClosingDropsTheQueueButTheFrameOfferedToTheBus) {
  // One read: frame 1 is on the wire when the channel closes, 2 and 3 wait behind it; 4 is taken
  // after the channel opens again.
  const std::string commands = "O\rT00000001101\rT00000002102\rT00000003103\rC\rO\rT00000004104\r";
  session_.feed(commands.data(), commands.size());
  EXPECT_EQ(host_reads(), "\rZ\rZ\rZ\r\r\rZ\r");
  sim::spin(sim::ticks_from_us(2000));
  ASSERT_EQ(bus_.in.size(), 2U);
  EXPECT_EQ(bus_.in[0].id, 1U);
  EXPECT_EQ(bus_.in[1].id, 4U);
  EXPECT_EQ(bus_.in[1].data[0], 4);
  EXPECT_EQ(host_reads(), "");  // a frame of its own never comes back to the host
}

TEST_F(Slcan, AFloodBeyondTheBusRateWaitsForTheBusAndLosesNothing) {
  send("O\r");
  std::string flood;
  for (int i = 0; i < 1000; i++) {
    char line[40];
    snprintf(line, sizeof line, "T%08X80102030405060708\r", i);
    flood += line;
  }
  // The host offers everything at once; the session takes what it has room for, the rest waits
  // with the host (here: in this string) until the bus has carried the queue away.
  size_t offered = 0;
  std::string replies;
  for (int round = 0; round < 10000 && offered < flood.size(); round++) {
    offered += session_.feed(flood.data() + offered, flood.size() - offered);
    sim::spin(sim::ticks_from_us(100));
    replies += host_reads();
  }
  sim::spin(sim::ticks_from_us(200000));
  replies += host_reads();
  ASSERT_EQ(offered, flood.size());
  std::string every_one_taken;
  for (int i = 0; i < 1000; i++) every_one_taken += "Z\r";
  EXPECT_EQ(replies, every_one_taken);
  ASSERT_EQ(bus_.in.size(), 1000U);
  for (uint32_t i = 0; i < 1000; i++) EXPECT_EQ(bus_.in[i].id, i);
}

TEST_F(Slcan, BelEndsALineAndTimestampsFollowZ1) {
  EXPECT_EQ(send("O\aV\a"), "\rV1013\r");
  EXPECT_EQ(send("Z2\r"), "\a");
  EXPECT_EQ(send("Z1\r"), "\r");
  sim::spin(sim::ticks_from_ms(61234));  // past a wrap of the millisecond count
  Frame f;
  f.id = 0x10;
  f.size = 1;
  f.data[0] = 0xAB;
  const unsigned ms = static_cast<unsigned>(sim::now() / sim::ticks_from_ms(1) % 60000);
  session_.receive(f);
  char want[32];
  snprintf(want, sizeof want, "T000000101AB%04X\r", ms);
  EXPECT_EQ(host_reads(), want);
  EXPECT_EQ(send("Z0\r"), "\r");
  session_.receive(f);
  EXPECT_EQ(host_reads(), "T000000101AB\r");
}

TEST_F(Slcan, AResumedSessionGoesOnWhereItStood) {
  // Open, with timestamps and half a command typed, as across a processor reset.
  const std::string before = "Z1\rO\rT000000";
  session_.feed(before.data(), before.size());
  EXPECT_EQ(host_reads(), "\r\r");
  sim::can::SlcanSession::State kept = session_.state();
  session_.stop();
  // A frame that was still waiting for the bus goes out from the new session.
  Frame waiting;
  waiting.id = 0x42;
  kept.queue[kept.queue_head] = waiting;
  kept.queue_count = 1;
  sim::can::SlcanSession resumed;
  resumed.resume(fds_[0], 0, kept);
  EXPECT_EQ(resumed.feed("43100\r", 7), 7U);
  sim::spin(sim::ticks_from_us(2000));
  EXPECT_EQ(host_reads(), "Z\r");
  ASSERT_EQ(bus_.in.size(), 2U);
  EXPECT_EQ(bus_.in[0].id, 0x42U);
  EXPECT_EQ(bus_.in[1].id, 0x43U);
  Frame f;
  resumed.receive(f);
  EXPECT_EQ(host_reads().size(), std::string("T000000000XXXX\r").size()) << "still open, with timestamps";
  resumed.stop();
}

}  // namespace
