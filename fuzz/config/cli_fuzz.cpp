// The console's "cfg" command on argument vectors from the input: commands are separated by line
// feeds, their words by NUL bytes (so words may hold blanks, tabs and any other byte, and be empty
// or longer than a console line). Each input starts from a fresh boot on an erased region.
//
// After every command: the result is 0 or a negative error; no mutex is left held; every value is
// valid for its parameter. A successful "erase" restores every default and erases the region; a
// successful "set" changes only the named parameter, to the number of its text when that text is a
// plain decimal number; "save" succeeds and a reboot loads exactly the saved values; everything
// else, failures included, changes no value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "console_fake.h"
#include "kernel_fake.h"
#include "region_storage.h"
#include "store_boot.h"
#include "store_checks.h"
#include "vexlo_chibios/config/config.h"

namespace {

using fuzz::check;

fuzz::RegionStorage g_flash;
std::vector<ConfigParam> g_params;
std::vector<float> g_defaults;
std::vector<float> g_values;  // as the last command left them

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

int index_of(const char* name) {
  for (int i = 0; configNameByIndex(i) != nullptr; i++) {
    if (std::strcmp(configNameByIndex(i), name) == 0) return i;
  }
  return -1;
}

// The number a plain decimal text stands for (blanks and tabs before it allowed): digits with an
// optional sign, point and exponent, nothing else. False for any other text.
bool plain_decimal(const char* text, float& value) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text == '\0' || std::strspn(text, "0123456789+-.eE") != std::strlen(text)) return false;
  char* end = nullptr;
  value = std::strtof(text, &end);
  return end != text && *end == '\0';
}

void check_set(const std::vector<float>& before, const std::vector<float>& after, const char* name, const char* text) {
  const int changed = index_of(name);
  check(changed >= 0, "a successful set names a parameter");
  for (size_t i = 0; i < before.size(); i++) {
    if (static_cast<int>(i) != changed) check(std::memcmp(&before[i], &after[i], sizeof(float)) == 0, "set changes only its parameter");
  }
  float expected;
  if (plain_decimal(text, expected))
    check(std::memcmp(&expected, &after[changed], sizeof(float)) == 0, "set stores the number of its text");
}

void check_erased(const std::vector<float>& after) {
  for (unsigned i = 0; i < fuzz::RegionStorage::SIZE; i++) check(g_flash.bytes()[i] == 0xFFU, "erase leaves the region erased");
  check(fuzz::same_values(after, g_defaults), "erase restores the defaults");
}

void check_reboot_loads(const std::vector<float>& saved) {
  fuzz::reboot_store();
  check(os::config::init(&g_flash) == os::config::InitCodeRestored, "a saved image loads as sound");
  check(fuzz::same_values(fuzz::current_values(), saved), "a reboot loads the saved values");
}

void run_command(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  const std::string command = argc > 0 ? words[0] : "";

  const std::vector<float> before = g_values;
  fuzz::console_clear();
  const int result = os::config::executeCLICommand(argc, argv.data());
  check(result <= 0, "the command returns 0 or a negative error");
  check(fuzz::held_mutexes() == 0, "the command leaves no mutex held");
  const std::vector<float> after = g_values = fuzz::current_values();
  fuzz::check_valid(g_params, after);

  if (command == "erase" && result == 0) {
    check_erased(after);
  } else if (command == "set" && argc >= 3 && result == 0) {
    check_set(before, after, words[1].c_str(), words[2].c_str());
  } else if (command == "save") {
    check(result == 0, "saving into a healthy region succeeds");
    check_reboot_loads(before);
  } else {
    check(fuzz::same_values(before, after), "a command that is not a successful set or erase changes no value");
  }
}

void boot_on_erased_region() {
  g_flash.reset(nullptr, 0);
  fuzz::reboot_store();
  check(os::config::init(&g_flash) == os::config::InitCodeLayoutMismatch, "an erased region is a foreign layout");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  boot_on_erased_region();
  g_params = fuzz::parameters();
  g_defaults = fuzz::default_values(g_params);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_on_erased_region();
  g_values = g_defaults;
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : split(input, '\n')) {
    std::vector<std::string> words = line.empty() ? std::vector<std::string>{} : split(line, '\0');
    run_command(words);
  }
  return 0;
}
