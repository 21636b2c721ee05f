// Console output paths, sleeps, the fixed-capacity string and the halt path with its report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_sim.h"
#include "console_capture.h"
#include "console_host.h"
#include "platform/serial.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/util/heapless.h"

namespace {

// Checks the console output calls for their exact bytes, return values and waiting times in kernel
// ticks, then sleeps, the fixed-capacity string, the halt report and the reboot request. The
// fixture starts the serial port and captures what the UART sends. sent() must let simulated time
// pass before it reads the text, and fill_stalled_queue() holds the transmitter so that writers
// meet a full queue. Halts end the process, so they run as death tests that check exit code 3 and
// the text on standard error.
class Console : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    test::capture_console();
  }
  // Lets the UART send everything queued.
  static const std::string& sent() {
    chThdSleep(MS2ST(200));
    return test::console_text();
  }
  // Fills the output queue while the transmitter is held, so that nothing drains.
  static void fill_stalled_queue() {
    sim::serial_hold_transmitter(true);
    // Short enough to stay below the 255-character cut. The last chunk need not fit: os_printf
    // gives up on the rest and the loop ends once the queue is full.
    const std::string chunk(200, 'x');
    while (sim::serial_output_queued() < SERIAL_BUFFERS_SIZE) os_printf("%s", chunk.c_str());
  }
};

TEST_F(Console, LineFeedsBecomeCrLf) {
  // The result counts bytes queued, including the added carriage return; os_puts below also counts
  // the line end it appends, which makes 3 for "c".
  EXPECT_EQ(os_printf("a\nb"), 4);
  EXPECT_EQ(os_puts("c"), 3);
  EXPECT_EQ(sent(), "a\r\nbc\r\n");
}

TEST_F(Console, LongMessagesAreCutAt255Characters) {
  const std::string text(300, 'q');
  EXPECT_EQ(os_printf("%s", text.c_str()), 255);
  EXPECT_EQ(sent(), std::string(255, 'q'));
}

TEST_F(Console, PrintfGivesUpAfterTwoMillisecondsOnAStalledLine) {
  fill_stalled_queue();
  const systime_t t0 = chTimeNow();
  EXPECT_EQ(os_printf("abc"), 0);
  // The kernel runs at 5000 ticks per second, so two milliseconds are 10 ticks.
  EXPECT_EQ(chTimeNow() - t0, MS2ST(2));
}

TEST_F(Console, LowsyslogWaitsOneSecondPerByteBeforeDropping) {
  fill_stalled_queue();
  const systime_t t0 = chTimeNow();
  EXPECT_EQ(os::lowsyslog("abc"), 0);
  // One second in total, not three: after the first byte times out, the other two are not tried.
  EXPECT_EQ(chTimeNow() - t0, MS2ST(1000));
}

TEST_F(Console, StalledLineReleasedMidMessageDeliversTheRest) {
  fill_stalled_queue();
  // The queue is still full at this moment, so the message gets in only as bytes leave, each
  // arriving before the 2 ms limit runs out.
  sim::serial_hold_transmitter(false);
  EXPECT_EQ(os_printf("tail\n"), 6) << "room appears one byte time at a time";
  EXPECT_EQ(sent().substr(sent().size() - 6), "tail\r\n");
}

TEST(Sleep, MicrosecondsRoundUpToTicks) {
  struct Case {
    uint32_t usec;
    systime_t ticks;
  };
  // A tick lasts 200 us, so 201 us already needs a second one.
  for (const Case c : {Case{1, 1}, Case{200, 1}, Case{201, 2}, Case{500000, 2500}}) {
    const systime_t t0 = chTimeNow();
    EXPECT_EQ(os_usleep(c.usec), 0);
    EXPECT_EQ(chTimeNow() - t0, c.ticks) << c.usec << " us";
  }
}

TEST(Sleep, LargestSecondsAreAcceptedOneMoreHalts) {
  const systime_t t0 = chTimeNow();
  EXPECT_EQ(os_sleep(858993), 0);  // 858993 x 5000 < 2^32
  EXPECT_EQ(chTimeNow() - t0, 858993U * 5000U);
  // 858994 x 5000 is 4294970000, just above 2^32 = 4294967296, so the tick count would no longer
  // fit in 32 bits.
  EXPECT_EXIT(os_sleep(858994), testing::ExitedWithCode(3), "seconds\\) \\* CH_FREQUENCY < \\(1ULL << 32\\)");
}

TEST(Sleep, ZeroHaltsInTheKernel) {
  EXPECT_EXIT(os_sleep(0), testing::ExitedWithCode(3), "system halted: chThdSleepS");
  EXPECT_EXIT(os_usleep(0), testing::ExitedWithCode(3), "system halted: chThdSleepS");
}

TEST(HeaplessString, AppendsUpToCapacityAndIgnoresNull) {
  os::heapless::String<> s;
  s.append(nullptr).append("ab");
  EXPECT_STREQ(s.c_str(), "ab");
  const std::string big(250, 'z');
  s.append(big.c_str());
  // The default capacity is 200: after "ab" only 198 of the 250 characters fit, and the rest is
  // dropped.
  EXPECT_EQ(s.length(), 200U);
  EXPECT_EQ(std::string(s.c_str()), "ab" + std::string(198, 'z'));
}

TEST(HeaplessString, IntegersInDecimalAndLowerCaseHex) {
  using os::heapless::intToString;
  EXPECT_STREQ(intToString(0).c_str(), "0");
  EXPECT_STREQ(intToString(-120).c_str(), "-120");
  EXPECT_STREQ(intToString(INT32_MIN).c_str(), "-2147483648");
  EXPECT_STREQ(intToString(255, 16).c_str(), "ff");
  EXPECT_STREQ(intToString(-1, 16).c_str(), "ffffffff") << "hex is unsigned";
}

// The halt report goes to the console UART; in these death tests it is copied to standard error,
// where the test framework can see it.
void console_to_stderr() {
  sdStart(&SD1, nullptr);
  console_host_set_sink([](uint8_t b) { fputc(b, stderr); });
}

TEST(Halt, AssertionReportNamesThreadAndReason) {
  // The thread is renamed first to show that the report names the running thread. Stack pointers
  // and a few other values vary, so the pattern accepts any hexadecimal digits there and any eight
  // lines for the main stack.
  EXPECT_EXIT(
      {
        console_to_stderr();
        chRegSetThreadName("motor");
        __assert_func("motor/x.cpp", 12, "fn", "a == b");
      },
      testing::ExitedWithCode(3),
      "^\r\nPANIC \\[motor\\] motor/x.cpp:12 fn: a == b\r\n\r\nCore registers:\r\nCONTROL\t[0-9a-f]+\r\nIPSR\t0\r\nAPSR\t0\r\n"
      "xPSR\t1000000\r\nPRIMASK\t1\r\nBASEPRI\t[0-9a-f]+\r\nFAULTMASK\t0\r\n\r\nProcess stack:\r\nPointer\t[0-9a-f]+\r\nR0\t0\r\n"
      "R1\t0\r\nR2\t0\r\nR3\t0\r\nR12\t0\r\nR14\\[LR\\]\t0\r\nR15\\[PC\\]\t0\r\nPSR\t1000000\r\n\r\nMain stack:\r\nPointer\t[0-9a-f]+\r\n"
      "(.*\r\n){8}\r\nSCB:\r\nAIRCR\tfa050000\r\nSCR\t0\r\nCCR\t200\r\nSHCSR\t0\r\nCFSR\t0\r\nHFSR\t0\r\nDFSR\t0\r\nMMFAR\t0\r\n"
      "BFAR\t0\r\nAFSR\t0\r\n");
}

TEST(Halt, NullFunctionKeepsTheBlankAfterTheLine) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        __assert_func("f.cpp", 7, nullptr, "x");
      },
      testing::ExitedWithCode(3), "PANIC \\[main\\] f.cpp:7 : x\r\n");
}

TEST(Halt, NullReasonEndsTheFirstLineAtOnce) {
  // The blank after the thread name is printed even without a reason, and the register dump still
  // follows.
  EXPECT_EXIT(
      {
        console_to_stderr();
        chSysHalt(nullptr);
      },
      testing::ExitedWithCode(3), "^\r\nPANIC \\[main\\] \r\n\r\nCore registers");
}

TEST(Halt, AlwaysAssertionTextIsFileLineCondition) {
  // The condition appears as source text, so its plus sign is escaped in the pattern; the path
  // before the file name is left open.
  EXPECT_EXIT(ASSERT_ALWAYS(1 + 1 == 3), testing::ExitedWithCode(3), "halted: .*output_test.cpp:[0-9]+:1 \\+ 1 == 3\n");
}

TEST(Reboot, RequestIsSticky) {
  EXPECT_FALSE(os::isRebootRequested());
  os::requestReboot();
  // A second request must not switch the first one off again.
  os::requestReboot();
  EXPECT_TRUE(os::isRebootRequested());
}

}  // namespace
