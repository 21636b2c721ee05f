// The simulated CAN controllers and bus: timing, arbitration, mailbox order, FIFOs and the receive
// interrupts that feed the node's queues.
#include <gtest/gtest.h>

#include <vector>

#include "can_bus.h"
#include "test_port.h"
#include "node/can_interrupt/can_interrupt.h"
#include "platform/can_hal.h"
#include "platform/core.h"
#include "sim.h"

namespace {

using sim::can::Frame;
using test::TestPort;

Frame ext(uint32_t id, uint8_t size = 0) {
  Frame f;
  f.id = id;
  f.size = size;
  for (uint8_t i = 0; i < size; i++) f.data[i] = static_cast<uint8_t>(0x11 * (i + 1));
  return f;
}

Frame std_frame(uint32_t id, bool remote = false) {
  Frame f;
  f.id = id;
  f.extended = false;
  f.remote = remote;
  return f;
}

BxCANTimings one_megabit() {
  BxCANTimings t{};
  EXPECT_TRUE(bxCANComputeTimings(36000000, 1000000, &t));
  return t;
}

void wait_us(uint64_t us) { sim::spin(sim::ticks_from_us(us)); }

TEST(CanTimings, SearchTable) {
  struct Case {
    uint32_t clock, rate;
    bool ok;
    uint16_t prescaler;
    uint8_t bs1, bs2;
  } cases[] = {
      {36000000, 1000000, true, 4, 7, 1},   // the node's bus: 9 quanta, sample point 8/9
      {36000000, 500000, true, 6, 10, 1},   // 12 quanta
      {36000000, 125000, true, 18, 13, 2},  // 16 quanta
      {36000000, 7000000, false, 0, 0, 0},  // no whole number of quanta fits
      {36000000, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BxCANTimings t{};
    ASSERT_EQ(bxCANComputeTimings(c.clock, c.rate, &t), c.ok) << c.rate;
    if (!c.ok) continue;
    EXPECT_EQ(t.bit_rate_prescaler, c.prescaler) << c.rate;
    EXPECT_EQ(t.bit_segment_1, c.bs1) << c.rate;
    EXPECT_EQ(t.bit_segment_2, c.bs2) << c.rate;
    EXPECT_EQ(t.max_resync_jump_width, 1) << c.rate;
    EXPECT_EQ(c.clock / (t.bit_rate_prescaler * (1U + t.bit_segment_1 + t.bit_segment_2)), c.rate);
  }
}

TEST(CanTimings, EachFieldIsCheckedAgainstTheRegisterRange) {
  const BxCANTimings base{4, 7, 1, 1};
  struct Case {
    BxCANTimings t;
    bool in_range;
  } cases[] = {
      {base, true},          {{1024, 7, 1, 1}, true}, {{4, 16, 8, 4}, true}, {{0, 7, 1, 1}, false}, {{1025, 7, 1, 1}, false},
      {{4, 0, 1, 1}, false}, {{4, 17, 1, 1}, false},  {{4, 7, 0, 1}, false}, {{4, 7, 9, 1}, false}, {{4, 7, 1, 0}, false},
      {{4, 7, 1, 5}, false},
  };
  for (const Case& c : cases) {
    const BxCANTimings& t = c.t;
    EXPECT_EQ(bxCANTimingsInRange(t), c.in_range)
        << t.bit_rate_prescaler << " " << int(t.bit_segment_1) << " " << int(t.bit_segment_2) << " " << int(t.max_resync_jump_width);
  }
  // The simulated controller refuses what is out of range, and any rate but the bus's own.
  EXPECT_FALSE(bxCANConfigure(0, BxCANTimings{4, 7, 9, 1}, false));
  EXPECT_FALSE(bxCANConfigure(0, BxCANTimings{8, 7, 1, 1}, false));  // 500 kbit/s
  EXPECT_TRUE(bxCANConfigure(0, base, false));
}

TEST(CanBus, FrameLengthCountsStuffBits) {
  // 34 dominant bits from start of frame to the end of the (all-zero) CRC: one stuff bit per five.
  EXPECT_EQ(sim::can::frame_bits(std_frame(0)), 34U + 6U + 13U);
  // An extended frame of 8 bytes takes 131 bits unstuffed; stuffing adds at most one per four after the first five.
  for (uint32_t id : {0x0U, 0x107D552AU, 0x1FFFFFFFU}) {
    const unsigned bits = sim::can::frame_bits(ext(id, 8));
    EXPECT_GE(bits, 131U);
    EXPECT_LE(bits, 131U + 24U);
  }
}

TEST(CanBus, DeliversAfterTheFrameTimeToEveryoneButTheSender) {
  TestPort a(0), b(0), c(0);
  const Frame f = ext(0x107D552A, 3);
  const sim::ticks_t t0 = sim::now();
  a.send(f);
  wait_us(1000);
  ASSERT_EQ(b.in.size(), 1U);
  ASSERT_EQ(c.in.size(), 1U);
  EXPECT_TRUE(a.in.empty());
  EXPECT_EQ(b.at[0] - t0, sim::can::frame_bits(f) * (sim::TICKS_PER_SECOND / 1000000));
  EXPECT_EQ(b.in[0].id, f.id);
  EXPECT_EQ(b.in[0].size, 3);
  EXPECT_EQ(b.in[0].data[2], 0x33);
}

TEST(CanBus, ArbitrationLowestIdentifierFirstStandardBeatsExtended) {
  TestPort a(0), b(0), c(0), listener(0);
  // Queued while the bus carries a first frame, so all three contend at once afterwards.
  a.send(ext(0x00000001));
  b.send(ext(0x12345678));
  c.send(std_frame(0x048));  // base identifier 0x048 = that of 0x12345678 (0x12345678 >> 18)
  a.send(ext(0x1FFFFFFF));
  c.send(std_frame(0x048, true));  // a remote frame loses against the data frame of the same identifier
  wait_us(2000);
  ASSERT_EQ(listener.in.size(), 5U);
  EXPECT_EQ(listener.in[0].id, 0x00000001U);
  EXPECT_FALSE(listener.in[1].extended);
  EXPECT_FALSE(listener.in[1].remote);
  EXPECT_FALSE(listener.in[2].extended);
  EXPECT_TRUE(listener.in[2].remote);
  EXPECT_EQ(listener.in[3].id, 0x12345678U);
  EXPECT_EQ(listener.in[4].id, 0x1FFFFFFFU);
}

class Controller : public testing::Test {
 protected:
  void SetUp() override {
    can_hal_enable_and_reset(0);
    ASSERT_TRUE(bxCANConfigure(0, one_megabit(), false));
  }
  uint8_t payload_[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(Controller, PushRefusesBehindPendingFramesOfSameOrHigherPriority) {
  struct Case {
    uint32_t pending, next;
    bool taken;
  } cases[] = {{0x100, 0x100, false}, {0x100, 0x200, false}, {0x200, 0x100, true}};
  for (const Case& c : cases) {
    SetUp();  // a fresh controller, nothing pending
    TestPort listener(0);
    listener.send(ext(0x1FFFFFFF, 8));  // keeps the bus busy while both pushes happen
    ASSERT_TRUE(bxCANPush(0, 0, 1000, c.pending, 8, payload_));
    EXPECT_EQ(bxCANPush(0, 0, 1000, c.next, 8, payload_), c.taken) << std::hex << c.pending << " " << c.next;
    wait_us(1000);
    ASSERT_EQ(listener.in.size(), c.taken ? 2U : 1U);  // the controller's frames only
    if (c.taken) {
      EXPECT_EQ(listener.in[0].id, c.next);  // the higher priority frame leaves first
    }
  }
}

TEST_F(Controller, ThreeMailboxesThenFullAndStaleFramesDiscarded) {
  TestPort listener(0);
  EXPECT_TRUE(bxCANPush(0, 0, 1000, 0x300, 1, payload_));  // on the wire at once, its mailbox pending until sent
  EXPECT_TRUE(bxCANPush(0, 0, 1000, 0x200, 1, payload_));
  EXPECT_TRUE(bxCANPush(0, 0, 1000, 0x100, 1, payload_));
  EXPECT_FALSE(bxCANPush(0, 0, 1000, 0x050, 1, payload_));    // no mailbox free
  EXPECT_TRUE(bxCANPush(0, 2000, 1999, 0x010, 1, payload_));  // deadline passed: taken and dropped
  wait_us(1000);
  ASSERT_EQ(listener.in.size(), 3U);
  EXPECT_EQ(listener.in[0].id, 0x300U);
  EXPECT_EQ(listener.in[1].id, 0x100U);
  EXPECT_EQ(listener.in[2].id, 0x200U);
}

TEST_F(Controller, FifoKeepsThreeOverwritesNewestAndPopSkipsNonExtendedData) {
  TestPort host(0);
  host.send(std_frame(0x10));
  host.send(ext(0x1000, 1));
  host.send(ext(0x1001, 2));
  host.send(ext(0x1002, 3));  // arrives at a full FIFO and replaces the newest entry
  wait_us(2000);
  const CanRxFifoStatus status = can_hal_read_rx_fifo_status(0);
  EXPECT_EQ(status.rf0r & 3U, 3U);
  EXPECT_NE(status.rf0r & (1U << 3), 0U);  // full
  EXPECT_NE(status.rf0r & (1U << 4), 0U);  // overrun
  EXPECT_EQ(status.rf1r, 0U);
  uint32_t id = 0;
  size_t size = 0;
  uint8_t data[8] = {};
  ASSERT_TRUE(bxCANPop(0, &id, &size, data));  // the standard frame was released and skipped
  EXPECT_EQ(id, 0x1000U);
  EXPECT_EQ(size, 1U);
  ASSERT_TRUE(bxCANPop(0, &id, &size, data));
  EXPECT_EQ(id, 0x1002U);
  EXPECT_EQ(data[2], 0x33);
  EXPECT_FALSE(bxCANPop(0, &id, &size, data));
  EXPECT_FALSE(bxCANPop(2, &id, &size, data));
}

TEST(CanInterrupts, ReceiveInterruptsFillTheQueuesOfBothInterfaces) {
  for (uint8_t i = 0; i < 2; i++) {
    can_hal_enable_and_reset(i);
    ASSERT_TRUE(bxCANConfigure(i, one_megabit(), false));
  }
  TestPort host0(0), host1(1);
  enable_interrupt_handlers();
  for (uint32_t k = 0; k < 10; k++) host0.send(ext(0x1000 + k, 8));
  host1.send(ext(0x2000, 4));
  wait_us(5000);
  auto& q0 = can_interrupt::fifo_queues[0];
  auto& q1 = can_interrupt::fifo_queues[1];
  ASSERT_EQ(q0.length, 10);  // interrupts took every frame out of the 3-frame FIFO in time
  ASSERT_EQ(q1.length, 1);
  can_interrupt::fifo_queue_item item;
  for (uint32_t k = 0; k < 10; k++) {
    ASSERT_TRUE(q0.pop(item));
    EXPECT_EQ(item.frame.extended_can_id, 0x1000 + k);
    EXPECT_EQ(item.frame.payload, item.payload);
    EXPECT_EQ(static_cast<const uint8_t*>(item.frame.payload)[7], 0x88);
  }
  ASSERT_TRUE(q1.pop(item));
  EXPECT_EQ(item.frame.extended_can_id, 0x2000U);
  EXPECT_EQ(item.frame.payload_size, 4U);
}

TEST(CanInterrupts, QueueOverflowLosesTheOldest) {
  can_interrupt::Queue<can_interrupt::fifo_queue_item, 89> q;
  can_interrupt::fifo_queue_item item;
  for (uint32_t k = 0; k < 90; k++) {
    item.frame.extended_can_id = k;
    q.push(item);
  }
  EXPECT_EQ(q.length, 89);
  ASSERT_TRUE(q.pop(item));
  EXPECT_EQ(item.frame.extended_can_id, 1U);
  while (q.pop(item)) {}
  EXPECT_EQ(item.frame.extended_can_id, 89U);
}

}  // namespace
