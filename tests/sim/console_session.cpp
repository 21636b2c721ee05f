// Bench sessions on the whole firmware in torvin-sim, typed from a script as an operator would:
// running the motor from the console, rebooting, and a device signature that survives the restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim_run.h"

using scenario::count;
using scenario::run_fast;

namespace {

// The text after the first occurrence of the label, up to the end of that line.
std::string after(const std::string& text, const std::string& label, size_t from = 0) {
  const size_t at = text.find(label, from);
  if (at == std::string::npos) return "";
  const size_t start = at + label.size();
  return text.substr(start, text.find("\r\n", start) - start);
}

TEST(ConsoleSession, OperatorArmsAndRunsTheMotorAndReadsItsStatus) {
  // The operator starts typing once the board has booted (the start-up with its self-test takes
  // about a second).
  const auto r = run_fast(10.0, {}, "wait 1.5\ndc 0.3\ndc arm\ndc 0.3\nwait 7\nstat\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.console.find("dc 0.3\r\nError: Not armed\r\ndc arm\r\nOK\r\ndc 0.3\r\nDuty cycle 0.300000011\r\n"), std::string::npos)
      << r.console;
  const std::string speed = after(r.console, "RPM/DC        ");
  EXPECT_GT(std::strtol(speed.c_str(), nullptr, 10), 1000) << speed;
  EXPECT_NE(speed.find(" 0.300000011"), std::string::npos) << speed;
  EXPECT_GT(std::strtod(after(r.console, "Power V/A     ").c_str(), nullptr), 10.0);
}

TEST(ConsoleSession, RebootRestartsTheFirmwareWithinASecond) {
  const auto r = run_fast(4.0, {}, "systime\nreboot\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const double typed_s = std::strtod(after(r.console, "systime\r\n").c_str(), nullptr) / 5000.0;
  const std::string reset = after(r.log, "processor reset (software) at ", 0);
  ASSERT_FALSE(reset.empty()) << r.log;
  const double reset_s = std::strtod(reset.c_str(), nullptr);
  EXPECT_GT(reset_s, typed_s);
  EXPECT_LE(reset_s - typed_s, 1.15) << "the supervision loop acts within a second, then stops the motor";
  EXPECT_EQ(count(r.console, "Booted\r\n"), 2u);
}

TEST(ConsoleSession, StoredSignatureIsShownAgainAfterARestart) {
  std::string signature;
  for (int i = 0; i < 42; i++) signature += "ABCD";
  signature += "AAA=";  // 172 characters, 128 bytes
  const auto r = run_fast(6.0, {}, "vexlo_id " + signature + "\nreboot\nwait 3\nvexlo_id\nvexlo_id " + signature + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const size_t second_boot = r.console.rfind("Booted\r\n");
  ASSERT_NE(second_boot, std::string::npos);
  EXPECT_EQ(after(r.console, "hw_signature : ", second_boot), "'" + signature + "'");
  EXPECT_NE(after(r.console, "hw_info_url  : ", second_boot).find("/device_info?uid="), std::string::npos);
  EXPECT_NE(r.console.find("vexlo_id " + signature + "\r\nError: Write failed\r\n", second_boot), std::string::npos);
}

}  // namespace
