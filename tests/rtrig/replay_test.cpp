// The motor's interrupt-level code replays the recorded scenarios value for value: the rig runs
// its fixed scenario sequence and every fixture line (hashes of the inputs, of the outputs after
// every interrupt and of the diagnostic report after every committed crossing, per window of
// events) must come out as recorded. The fixture was recorded from the code before its interrupt
// paths were rewritten for speed; a difference is a change of behaviour.
//
// TORVIN_RTRIG_RECORD=1 writes the fixture anew from the code at hand instead of comparing.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rig.h"

namespace {

// The board's peripheral space, at the address where the rig's build of the register code expects
// it (TORVIN_PERIPHERALS_AT): free in a process linked without position independence.
bool map_peripherals() {
  constexpr uintptr_t ADDRESS = TORVIN_PERIPHERALS_AT;
  constexpr size_t SIZE = 0x40000;
  void* p = mmap(reinterpret_cast<void*>(ADDRESS), SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  return p == reinterpret_cast<void*>(ADDRESS);
}

std::vector<std::string> _lines;

std::vector<std::string> read_fixture() {
  std::vector<std::string> lines;
  std::ifstream in(TORVIN_RTRIG_FIXTURE);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scenario a line belongs to, for the failure message.
std::string scenario_of(const std::vector<std::string>& lines, size_t index) {
  for (size_t i = index + 1; i-- > 0;) {
    if (lines[i].rfind("scenario ", 0) == 0) return lines[i];
  }
  return "before the first scenario";
}

TEST(RtrigReplay, RecordedScenariosReplayValueForValue) {
  ASSERT_TRUE(map_peripherals()) << "cannot map the peripheral space at " << std::hex << TORVIN_PERIPHERALS_AT;
  rtrig::Hooks hooks;
  hooks.line = [](const char* text) { _lines.emplace_back(text); };
  hooks.hash_reports = true;
  rtrig::run(hooks);

  if (std::getenv("TORVIN_RTRIG_RECORD") != nullptr) {
    std::ofstream out(TORVIN_RTRIG_FIXTURE);
    for (const std::string& line : _lines) out << line << '\n';
    GTEST_SKIP() << "recorded " << _lines.size() << " lines into " << TORVIN_RTRIG_FIXTURE;
  }

  const std::vector<std::string> expected = read_fixture();
  ASSERT_FALSE(expected.empty()) << "no fixture at " << TORVIN_RTRIG_FIXTURE;
  for (size_t i = 0; i < expected.size() && i < _lines.size(); i++) {
    ASSERT_EQ(_lines[i], expected[i]) << "first difference in line " << i + 1 << ", " << scenario_of(expected, i)
                                      << " (fields: kind scenario first-event end-event inputs outputs reports)";
  }
  EXPECT_EQ(_lines.size(), expected.size());
}

}  // namespace

namespace rtrig {
void halt(const char* why) {
  std::fprintf(stderr, "rtrig halted: %s\n", why);
  std::abort();
}
}  // namespace rtrig
