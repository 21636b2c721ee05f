// The firmware's console commands (console.cpp) with the real motor control interface
// (motor/motor.cpp, compiled into this file so that each input can boot it afresh) on a fake
// real-time layer. The first byte tells whether motor_init has run: before it, no command may reach
// the bridge; after it, whatever the bridge is told must be within what it accepts (motor_fake.cpp).
// Each further line is one command: its first byte picks the command of the console's table, the
// rest are its words, split at blanks as the shell splits them (at most four). No command may halt,
// leave a mutex held or interrupts masked.
#include "motor/motor.cpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "console.h"
#include "console_fake.h"
#include "kernel_fake.h"
#include "motor_fake.h"
#include "region_storage.h"
#include "store_boot.h"

namespace {

fuzz::RegionStorage g_region;

void boot(bool motor_ready) {
  fuzz::console_clear();
  fuzz::reboot_store();
  g_region.reset(nullptr, 0);
  fuzz::check(os::config::init(&g_region) >= 0, "the store starts");
  fuzz::motor_fake::reset(motor_ready);
  _state = control_state{};
  current_ttl_expiry_handler = &default_expected_stop_handler;
  _initialized = false;
  if (motor_ready) {  // what motor_init leaves, without its control thread
    chEvtInit(&_setpoint_update_event);
    load_params();
    _initialized = true;
  }
  console_init();
  fuzz::check(g_shell_config != nullptr && g_shell_config->sc_commands != nullptr, "the console hands its commands to the shell");
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while ((start = line.find_first_not_of(" \t", start)) != std::string::npos && out.size() < SHELL_MAX_ARGUMENTS) {
    const size_t end = line.find_first_of(" \t", start);
    out.push_back(line.substr(start, end - start));
    start = end;
  }
  return out;
}

// A step is engaged only for phase words that are the numbers of the phases, whatever their width.
void check_engaged_step(const ShellCommand& command, const std::vector<std::string>& args) {
  const fuzz::motor_fake::EngagedStep step = fuzz::motor_fake::take_engaged_step();
  if (!step.engaged) return;
  fuzz::check(std::string(command.sc_name) == "m" && args.size() == 4 && args[0] == "step", "only 'm step' engages a step");
  fuzz::check(std::strtoll(args[2].c_str(), nullptr, 10) == step.positive && std::strtoll(args[3].c_str(), nullptr, 10) == step.negative,
              "the engaged phases are the ones typed");
}

void run(const std::string& line) {
  size_t count = 0;
  while (g_shell_config->sc_commands[count].sc_name != nullptr) count++;
  const ShellCommand& command = g_shell_config->sc_commands[static_cast<uint8_t>(line[0]) % count];
  std::vector<std::string> args = words(line.substr(1));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  command.sc_function(nullptr, static_cast<int>(args.size()), argv.data());
  fuzz::check(fuzz::held_mutexes() == 0, "a command leaves no mutex held");
  check_engaged_step(command, args);
  fuzz::check(!fuzz::console_text().empty() || std::string(command.sc_name) == "beep" || std::string(command.sc_name) == "cfg" ||
                  std::string(command.sc_name) == "reboot",
              "a command answers");
  fuzz::console_clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  boot((data[0] & 1U) != 0U);
  std::string line;
  for (size_t i = 1; i <= size; i++) {
    if (i == size || data[i] == '\n') {
      if (!line.empty() && line.size() < SHELL_MAX_LINE_LENGTH) run(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  fuzz::motor_fake::reset(false);
  return 0;
}
