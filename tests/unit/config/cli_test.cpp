// The console's "cfg" command: exact output and results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "console_capture.h"
#include "platform/serial.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

// Lives at namespace scope, so the storage object outlasts each fixture while the store holds the
// pointer passed to init.
os::stm32::ConfigStorageBackend g_backend(board::ConfigStorageAddress, board::ConfigStorageSize);

class Cfg : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    // Expects the store to be unstarted and its flash erased: a second successful init in one
    // process would halt, so each test needs fresh static state. The layout mismatch result means
    // the defaults are in force.
    ASSERT_EQ(os::config::init(&g_backend), os::config::InitCodeLayoutMismatch);
    test::capture_console();
  }
  // Runs "cfg <words>" and returns what it printed.
  std::string run(std::vector<std::string> words, int expected_result) {
    // The argv entries point into the strings of words, which is taken by value so that the
    // command gets writable characters that live until the call returns. No null entry ends the
    // array, so argc alone bounds it, and run({}) passes a count of 0.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    EXPECT_EQ(os::config::executeCLICommand(static_cast<int>(argv.size()), argv.data()), expected_result);
    chThdSleep(MS2ST(1000));  // the UART sends what is queued
    std::string out = test::console_text();
    // Restarts the capture, so that the next run returns its own output and nothing from this
    // command.
    test::capture_console();
    return out;
  }
};

const char* const USAGE =
    "Usage:\r\n  cfg list\r\n  cfg save\r\n  cfg erase\r\n  cfg get <name>\r\n  cfg set <name> <value>\r\n"
    "Note that save or erase may halt CPU for a few milliseconds which\r\n"
    "may cause transient failures in real time tasks or communications.\r\n";

TEST_F(Cfg, GetPrintsTheShortFormInColumns) {
  // The name is padded to 27 columns, the length of uavcan.sub.note_response.id, and the value to
  // 12.
  EXPECT_EQ(run({"get", "mot_num_poles"}, 0), "mot_num_poles               = 14          \r\n");
  // The float nearest 0.2 is 0.20000000298..., and the expected text ends in 002: digits past the
  // ninth decimal are cut off, not rounded.
  EXPECT_EQ(run({"get", "mot_i_max_p"}, 0), "mot_i_max_p                 = 0.200000002 \r\n");
  EXPECT_EQ(run({"get", "uavcan.sub.note_response.id"}, 0), "uavcan.sub.note_response.id = 65535       \r\n");
  EXPECT_EQ(run({"get", "no_such_param"}, -2), "");
  EXPECT_EQ(run({"get", "mot_num_poles", "extra"}, 0), "mot_num_poles               = 14          \r\n") << "extra words ignored";
}

TEST_F(Cfg, ListPrintsEveryParameterWithRangeAndDefault) {
  const std::string out = run({"list"}, 0);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 46U);
  // Position 0 pins this as the first line of the list. The float nearest 0.0001 lies just below
  // it, so cutting at nine decimals gives 0.000099999.
  EXPECT_EQ(out.find("rpmctl_p                    = 0.000099999 [0.000000000, 1.000000000] (0.000099999)\r\n"), 0U);
  // Each text starts with the line break before it, so it matches a whole line, not the tail of a
  // longer one. A 12-character value such as 20.000000000 fills its column and touches the
  // bracket.
  for (const char* line : {
           "\r\nmot_i_max                   = 20.000000000[1.000000000, 60.000000000] (20.000000000)\r\n",
           "\r\npwm_enable                  = 0           [0, 1] (0)\r\n",
           "\r\nmot_spup_st_cp              = 100000      [10000, 300000] (100000)\r\n",
           "\r\nmot_stop_thres              = 7           [1, 100] (7)\r\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

TEST_F(Cfg, SetPrintsTheNewValueOrNothing) {
  // A refused value gives -22, prints nothing and leaves the old 14 in place.
  EXPECT_EQ(run({"set", "mot_num_poles", "14.5"}, -22), "");
  EXPECT_EQ(configGet("mot_num_poles"), 14);
  EXPECT_EQ(run({"set", "mot_num_poles", "12"}, 0), "mot_num_poles               = 12          \r\n");
  EXPECT_EQ(configGet("mot_num_poles"), 12);
  EXPECT_EQ(run({"set", "no_such_param", "1"}, -2), "");
}

TEST_F(Cfg, SetParsesTheLeadingDecimalNumber) {
  struct Case {
    const char* text;
    float value;
  };
  for (const Case c :
       {Case{"5", 5}, Case{"+0.25e1", 2.5F}, Case{"25E-1", 2.5F}, Case{"-0.5", -0.5F}, Case{"3.75xyz", 3.75F}, Case{".5", 0.5F},
        Case{"7e", 7}, Case{"1e+", 1}, Case{"abc", 0}, Case{"0x1p4", 0}, Case{"inf", 0}, Case{"nan", 0}, Case{"-", 0}, Case{"", 0},
        Case{"2.50000000000000000000000000000000000000000000000000000000000000000000000;", 2.5F}}) {
    // Sets 9 first, so that a refused write (9 stays) can be told from text that parses to 0. For
    // example, "abc" must end at 0, while "-0.5" must leave 9.
    EXPECT_EQ(run({"set", "mot_spup_vramp_t", "9"}, 0).empty(), false);
    const int expected = c.value >= 0 ? 0 : -22;  // the range starts at 0
    run({"set", "mot_spup_vramp_t", c.text}, expected);
    EXPECT_EQ(configGet("mot_spup_vramp_t"), expected == 0 ? c.value : 9) << '"' << c.text << '"';
  }
}

// A known command that lacks words gets the short error, while an unknown or absent command gets
// the whole usage text. Both return -22.
TEST_F(Cfg, MissingWordsAndUnknownCommands) {
  EXPECT_EQ(run({"set"}, -22), "Error: Not enough arguments\r\n");
  EXPECT_EQ(run({"set", "mot_num_poles"}, -22), "Error: Not enough arguments\r\n");
  EXPECT_EQ(run({"get"}, -22), "Error: Not enough arguments\r\n");
  EXPECT_EQ(run({}, -22), USAGE);
  EXPECT_EQ(run({"LIST"}, -22), USAGE) << "words are case-sensitive";
  EXPECT_EQ(run({"frobnicate"}, -22), USAGE);
}

TEST_F(Cfg, SaveAndEraseReachTheFlash) {
  run({"set", "ttl_milliseconds", "250"}, 0);
  const std::string saved = run({"save"}, 0);
  EXPECT_EQ(saved, "") << "nothing to erase in an erased region";
  const std::string erased = run({"erase"}, 0);
  // The save above programmed this page, so now there is something to erase and one page line
  // appears. The erase also brings the value in RAM back from 250 to its default of 500.
  EXPECT_EQ(erased, "Erasing page @ 803fc00... Page erase OK\r\n");
  EXPECT_EQ(configGet("ttl_milliseconds"), 500);
}

}  // namespace
