// The command shell driven byte by byte over the simulated console UART: echo, editing, limits,
// word splitting, the built-in words and the end of the shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console_capture.h"
#include "console_typing.h"
#include "platform/serial.h"
#include "platform/shell.h"

namespace {

// Prints what it was given, so that tests see the split: "[n] <a> <b>".
void cmd_args(BaseSequentialStream* chp, int argc, char* argv[]) {
  chprintf(chp, "[%d]", argc);
  for (int i = 0; i < argc; i++) chprintf(chp, " <%s>", argv[i]);
  // Reads the entry after the last argument, which must be a null pointer; if it is not, the added
  // text makes the expected reply fail.
  chprintf(chp, "%s\r\n", argv[argc] == nullptr ? "" : " (argv not terminated)");
}
void cmd_table_info(BaseSequentialStream* chp, int, char*[]) { chprintf(chp, "table info\r\n"); }
// Tells which thread runs the commands.
void cmd_self(BaseSequentialStream* chp, int, char*[]) {
  chprintf(chp, "%s %u\r\n", chRegGetThreadName(chThdSelf()), unsigned{chThdGetPriority()});
}

// "info" is also a built-in word, so this entry shows which of the two wins. The null pair ends
// the table.
const ShellCommand commands[] = {{"args", cmd_args}, {"info", cmd_table_info}, {"beep", cmd_args}, {"self", cmd_self}, {nullptr, nullptr}};
const ShellConfig config{&SD1, commands};
THD_WORKING_AREA(wa_shell, 1688);

class Shell : public testing::Test {
 protected:
  // The order matters: shellInit sets up the shell_terminated event source, so the listener is
  // registered after it, and before the thread exists so that its end cannot be missed.
  void SetUp() override {
    sdStart(&SD1, nullptr);
    shellInit();
    chEvtRegisterMask(&shell_terminated, &listener_, 1);
    shellCreateStatic(&config, wa_shell, sizeof wa_shell, LOWPRIO);
    test::capture_console();
  }

  static std::string type(const std::string& bytes) { return test::type_on_console(bytes); }

  // Polls without waiting. A pending event is consumed by the call, so the end of a shell is
  // reported once.
  bool shell_ended() { return chEvtWaitAnyTimeout(1, TIME_IMMEDIATE) != 0; }

  EventListener listener_;
};

TEST_F(Shell, EchoesTheLineAndRepliesToAnUnknownWord) {
  EXPECT_EQ(type("hello\r"), "hello\r\nhello ?\r\n");
  // An empty line, or one of blanks only, gets its line end and no reply.
  EXPECT_EQ(type("\r"), "\r\n");
  EXPECT_EQ(type("   \r"), "   \r\n");
  EXPECT_FALSE(shell_ended());
}

TEST_F(Shell, BackspaceAndDeleteEraseOnTheTerminal) {
  // An erased character is answered with backspace, blank, backspace, which wipes it on the
  // terminal; with an empty line nothing is sent.
  struct Case {
    const char* typed;
    const char* reply;
  };
  const Case cases[] = {
      {"argx\bs a\r", "argx\b \bs a\r\n[1] <a>\r\n"},
      {"args ab\x7f\x7f"
       "c\r",
       "args ab\b \b\b \bc\r\n[1] <c>\r\n"},
      {"\b\x7f"
       "args\r",
       "args\r\n[0]\r\n"},  // nothing to erase: no echo
      {"x\b\b\bargs\r", "x\b \bargs\r\n[0]\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(type(c.typed), c.reply) << c.typed;
}

TEST_F(Shell, IgnoresOtherControlCharacters) {
  // Tab and line feed are control characters too: they neither end the line nor separate words.
  EXPECT_EQ(type("ar\ngs\x01 a\tb\x1b\x7f\x1f\r"), "args ab\b \b\r\n[1] <a>\r\n");
}

TEST_F(Shell, KeepsAtMost199CharactersPerLine) {
  const std::string word(199, 'w');
  // 51 of the 250 characters are dropped without echo, and the return is still accepted on the
  // full line.
  EXPECT_EQ(type(std::string(250, 'w') + "\r"), word + "\r\n" + word + " ?\r\n");
  // At the limit a typed character is dropped silently; an erased one makes room again.
  const std::string line = "args " + std::string(194, 'x');
  // The line already holds 5 + 194 = 199 characters, so "yz" is lost and the backspace removes the
  // last x, not the z. That leaves 193 x and room for the q.
  EXPECT_EQ(type(line + "yz\bq\r"), line + "\b \bq\r\n[1] <" + std::string(193, 'x') + "q>\r\n");
}

TEST_F(Shell, SplitsIntoTheWordAndAtMostFourArguments) {
  EXPECT_EQ(type("  args   one two  three four  \r"), "  args   one two  three four  \r\n[4] <one> <two> <three> <four>\r\n");
  EXPECT_EQ(type("args 1 2 3 4 5\r"), "args 1 2 3 4 5\r\ntoo many arguments\r\n");
  EXPECT_EQ(type("beep 1 2 3 4 5 6\r"), "beep 1 2 3 4 5 6\r\ntoo many arguments\r\n");
  // The argument count is checked before the word is acted on, so even "exit" is refused and the
  // shell goes on.
  EXPECT_EQ(type("exit 1 2 3 4 5\r"), "exit 1 2 3 4 5\r\ntoo many arguments\r\n");
  EXPECT_FALSE(shell_ended());
}

TEST_F(Shell, BuiltInWordsComeBeforeTheTable) {
  // The built-in words are listed before the table, which is why "info" appears twice.
  EXPECT_EQ(type("help\r"), "help\r\nCommands: help exit info systime args info beep self \r\n");
  const std::string info = type("info\r");
  EXPECT_EQ(info.find("table info"), std::string::npos);
  for (const char* label : {"Kernel:", "Compiler:", "Architecture:", "Core:", "Port:", "Platform:", "Build time:"}) {
    EXPECT_NE(info.find(std::string("\r\n") + label), std::string::npos) << label;
  }
  // One line end follows the echoed command and one follows each of the seven labelled lines, so 8
  // in total rules out any extra line.
  size_t lines = 0;
  for (size_t p = info.find("\r\n"); p != std::string::npos; p = info.find("\r\n", p + 2)) lines++;
  EXPECT_EQ(lines, 1U + 7U);
}

TEST_F(Shell, BuiltInWordsWithArgumentsPrintTheirUsage) {
  // A built-in word with an argument only prints its usage; "exit x" must not end the shell.
  for (const char* word : {"help", "exit", "info", "systime"}) {
    const std::string line = std::string(word) + " x";
    EXPECT_EQ(type(line + "\r"), line + "\r\nUsage: " + word + "\r\n");
  }
  EXPECT_FALSE(shell_ended());
}

TEST_F(Shell, SystimeIsTheKernelTickCount) {
  // The count must lie strictly between the two times, because sending the command and its reply
  // over the UART takes simulated time on both sides of the reading.
  const systime_t before = chTimeNow();
  const std::string reply = type("systime\r");
  const systime_t after = chTimeNow();
  ASSERT_EQ(reply.rfind("systime\r\n", 0), 0U) << reply;
  // Skips the echo: "systime" and its line end are 9 characters.
  const unsigned long ticks = std::strtoul(reply.c_str() + 9, nullptr, 10);
  EXPECT_GT(ticks, before);
  EXPECT_LT(ticks, after);
  EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
}

// The 2 is LOWPRIO, the priority that SetUp passes when it creates the thread.
TEST_F(Shell, CommandsRunOnTheShellThreadAtItsPriority) { EXPECT_EQ(type("self\r"), "self\r\nshell 2\r\n"); }

TEST_F(Shell, CtrlDLogsOutForGood) {
  // Ctrl-D ends the shell even with a word half typed: "arg" is not run, and "logout" has no line
  // end after it.
  EXPECT_EQ(type("arg\x04"), "arg^D\r\nlogout");
  EXPECT_TRUE(shell_ended());
  // With the shell gone nothing reads the console, so there is not even an echo.
  EXPECT_EQ(type("args\r"), "");
}

TEST_F(Shell, ExitEndsTheShellSilently) {
  EXPECT_EQ(type("exit\r"), "exit\r\n");
  EXPECT_TRUE(shell_ended());
  EXPECT_EQ(type("help\r"), "");
}

}  // namespace
