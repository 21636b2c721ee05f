// The console's board identity command and the reboot request, typed byte by byte on the simulated
// console with the firmware's command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "console_capture.h"
#include "console_typing.h"
#include "flash_sim.h"
#include "platform/serial.h"
#include "product_identity.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

// The simulator's default chip ID, 35002b00 12513338 34363731, with four zero bytes appended.
constexpr const char* UID_TEXT = "NQArABJRMzg0NjcxAAAAAA==";
// The same sixteen bytes as UID_TEXT in the same order, two digits each; the information address
// carries this form, hw_unique_id the base64 one.
constexpr const char* UID_HEX = "35002b00125133383436373100000000";

// 128 bytes 0x00..0x7f as base64: 172 characters ending in one "=".
std::string signature_text() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Each pass packs three bytes into 24 bits and emits four characters: 0, 1, 2 give n = 0x000102
  // and "AAEC". The last of the 43 passes starts at 126 and has no third byte, so its fourth
  // character is "=".
  for (unsigned i = 0; i < 128; i += 3) {
    const unsigned n = i << 16 | (i + 1 < 128 ? (i + 1) << 8 : 0) | (i + 2 < 128 ? i + 2 : 0);
    text += alphabet[n >> 18 & 63];
    text += alphabet[n >> 12 & 63];
    text += i + 1 < 128 ? alphabet[n >> 6 & 63] : '=';
    text += i + 2 < 128 ? alphabet[n & 63] : '=';
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // Text after the last line end is dropped, so "a\r\nb" gives only "a", while an empty line is
  // kept as an empty string. A command that prints nothing therefore yields an empty vector.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(text.substr(at, end - at));
  return lines;
}

class ConsoleCommands : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    console_init();
    test::capture_console();
  }
  // The reply lines of one typed command line, without its echo.
  static std::vector<std::string> run(const std::string& line) {
    const std::string reply = test::type_on_console(line + "\r");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(reply.rfind(line + "\r\n", 0), 0U) << reply;
    // substr throws when its start lies past the end; the min turns a reply shorter than the echo
    // into no lines, leaving the failed expectation above to report it.
    return lines_of(reply.substr(std::min(reply.size(), line.size() + 2)));
  }
};

TEST_F(ConsoleCommands, IdentityWithoutSignatureIsSevenLines) {
  const auto lines = run("vexlo_id");
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[0], std::string("product_id   : '") + NODE_NAME + "'");
  EXPECT_EQ(lines[1], "product_name : 'Halvo Torvin'");
  EXPECT_EQ(lines[2], "sw_version   : '3.0'");
  EXPECT_EQ(lines[3], "sw_vcs_commit: " + std::to_string(static_cast<uint32_t>(GIT_HASH)));
  // The date changes with each build, so only the label and the length of the value are checked.
  EXPECT_EQ(lines[4].substr(0, 15), "sw_build_date: ");
  EXPECT_EQ(lines[4].size(), 15U + 11U) << "month, day, year as the compiler gives them: " << lines[4];
  EXPECT_EQ(lines[5], "hw_version   : '1.1'");
  EXPECT_EQ(lines[6], std::string("hw_unique_id : '") + UID_TEXT + "'");
}

TEST_F(ConsoleCommands, StoredSignatureAddsItsTextAndTheInformationAddress) {
  const std::string text = signature_text();
  ASSERT_EQ(text.size(), 172U);
  EXPECT_TRUE(run("vexlo_id " + text).empty()) << "success prints nothing";
  const auto lines = run("vexlo_id");
  ASSERT_EQ(lines.size(), 9U);
  EXPECT_EQ(lines[6], std::string("hw_unique_id : '") + UID_TEXT + "'");
  EXPECT_EQ(lines[7], "hw_signature : '" + text + "'");
  EXPECT_EQ(lines[8], std::string("hw_info_url  : ") + DEVICE_INFO_URL_PREFIX + UID_HEX);
  // The previous check takes the prefix from the same macro as the firmware; this one pins the
  // path and query name themselves.
  EXPECT_NE(lines[8].find("/device_info?uid="), std::string::npos);
}

TEST_F(ConsoleCommands, SignatureIsWrittenOnce) {
  const std::string first = signature_text();
  std::string second = first;
  // The first character is "A", so this is still valid base64 for 128 bytes, with first byte 4
  // instead of 0. The refusal thus comes from the write and not from decoding.
  second[0] = 'B';
  EXPECT_TRUE(run("vexlo_id " + first).empty());
  EXPECT_EQ(run("vexlo_id " + second), std::vector<std::string>{"Error: Write failed"});
  // at() throws if the signature line is missing, where [] would read out of bounds.
  EXPECT_EQ(run("vexlo_id").at(7), "hw_signature : '" + first + "'");
}

TEST_F(ConsoleCommands, WriteOverANonBlankAreaFailsWithoutHalting) {
  // Zeros hold no signature, yet cannot be programmed over.
  const std::vector<uint8_t> zeros(128, 0);
  sim::flash_poke(0x0800EF00U, zeros.data(), zeros.size());
  EXPECT_EQ(run("vexlo_id " + signature_text()), std::vector<std::string>{"Error: Write failed"});
  // An answer to a second command shows that the console still runs after the failed write.
  EXPECT_EQ(run("vexlo_id").size(), 7U);
}

TEST_F(ConsoleCommands, SignatureTextMustBeExactlyOneWholeSignature) {
  const std::string good = signature_text();
  std::string two_pads = good;
  // Index 171 already holds "=", so the text now ends in two.
  two_pads[170] = '=';  // 172 characters that decode to 127 bytes
  std::string url_safe = good;
  url_safe[10] = '-';
  std::string inner_pad = good;
  inner_pad[100] = '=';
  const std::string cases[] = {
      two_pads,
      good.substr(0, 171),               // not a multiple of 4
      good.substr(0, 168),               // 126 bytes
      good.substr(0, 168) + "AAAAAAAA",  // 130 bytes
      url_safe,
      inner_pad,
      "====",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(run("vexlo_id " + text), std::vector<std::string>{"Error: Invalid base64"}) << text;
  }
  EXPECT_EQ(run("vexlo_id").size(), 7U) << "nothing was stored";
}

TEST_F(ConsoleCommands, IdentityWithTwoOrMoreArgumentsShowsItsUsage) {
  // A single argument would be taken as a signature, so the usage reply starts at two.
  for (const char* line : {"vexlo_id a b", "vexlo_id a b c d"}) {
    EXPECT_EQ(run(line), std::vector<std::string>{"Error: Invalid usage. Format: vexlo_id [base64 signature]"});
  }
}

TEST_F(ConsoleCommands, HelpListsTheBuiltInWordsThenTheFirmwareCommandsInOrder) {
  // The blank after the last word is part of the expected line.
  EXPECT_EQ(run("help"),
            std::vector<std::string>{"Commands: help exit info systime cfg reboot beep stat test dc rpm startstop md m vexlo_id "});
}

TEST_F(ConsoleCommands, RebootRequestsTheRestartUnlessTheLineIsRejected) {
  // The rejected line has to come first: once "reboot now" has set the request, the check for
  // false could no longer hold.
  EXPECT_EQ(run("reboot 1 2 3 4 5"), std::vector<std::string>{"too many arguments"});
  EXPECT_FALSE(os::isRebootRequested());
  EXPECT_TRUE(run("reboot now").empty());
  EXPECT_TRUE(os::isRebootRequested());
}

}  // namespace
