// The firmware's bench commands on the command shell of the console port. Handlers run on the shell
// thread, the lowest-priority application thread, and print through printf and puts.
#include "console.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/unique_id.h"
#include "motor/motor.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "product_identity.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/util/base64.h"
#include "vexlo_chibios/util/decimal.h"

namespace {

constexpr int COMMAND_TTL_MS = 30000;
constexpr unsigned RPM_COMMAND_MAX = 65535;
constexpr int BEEP_DEFAULT_FREQUENCY_HZ = 500;
constexpr int BEEP_DEFAULT_DURATION_MS = 300;
constexpr float STARTSTOP_DEFAULT_DUTY_CYCLE = 0.1F;
constexpr int STARTSTOP_TTL_MS = 5000;
constexpr uint32_t STARTSTOP_IDLE_S = 5;
constexpr uint32_t STARTSTOP_RUN_S = 3;

// Text to number as the standard library's atoff reads decimal numbers (text that is no number
// gives 0), without its appetite for heap memory on long texts.
float to_float(const char* text) { return os::decimal::parseFloat(text); }

// Text to number as atoi does, with out-of-range values saturated instead of undefined.
int to_int(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Truncation toward zero; values beyond the int range (infinities too) saturate, where the
// language's own conversion would be undefined.
int truncate_to_int(float value) {
  if (value >= 2147483648.0F) return INT_MAX;
  if (value <= -2147483648.0F) return INT_MIN;
  return static_cast<int>(value);
}

// --- motor setpoints -------------------------------------------------------------------------------

// "dc" and "rpm": no argument stops the motor and shows the usage; "arm" arms this command alone
// (until the next restart); any other argument is the setpoint, taken only when armed.
struct SetpointCommand {
  const char* usage;
  void (*apply)(const char* argument);
  bool armed;
};

void apply_duty_cycle(const char* argument) {
  const float duty_cycle = to_float(argument);
  printf("Duty cycle %f\n", static_cast<double>(duty_cycle));
  motor_set_duty_cycle(duty_cycle, COMMAND_TTL_MS);
}

void apply_rpm(const char* argument) {
  const int requested = truncate_to_int(to_float(argument));
  const unsigned rpm = requested < 0                                        ? 0U
                       : static_cast<unsigned>(requested) > RPM_COMMAND_MAX ? RPM_COMMAND_MAX
                                                                            : static_cast<unsigned>(requested);
  printf("RPM %li\n", static_cast<long>(rpm));
  motor_set_rpm(rpm, COMMAND_TTL_MS);
}

SetpointCommand dc_command{"Usage:\n  dc <duty cycle>\n  dc arm", apply_duty_cycle, false};
SetpointCommand rpm_command{"Usage:\n  rpm <RPM>\n  rpm arm", apply_rpm, false};

void run_setpoint_command(SetpointCommand& command, int argc, char* argv[]) {
  if (argc == 0) {
    motor_stop();
    puts(command.usage);
  } else if (strcmp(argv[0], "arm") == 0) {
    command.armed = true;
    puts("OK");
  } else if (!command.armed) {
    puts("Error: Not armed");
  } else {
    command.apply(argv[0]);
  }
}

void cmd_dc(BaseSequentialStream*, int argc, char* argv[]) { run_setpoint_command(dc_command, argc, argv); }
void cmd_rpm(BaseSequentialStream*, int argc, char* argv[]) { run_setpoint_command(rpm_command, argc, argv); }

// Start/stop endurance test: each cycle waits for the motor to rest, runs it for a while and checks
// that it both stopped and started.
void cmd_startstop(BaseSequentialStream*, int argc, char* argv[]) {
  motor_stop();
  if (argc == 0) {
    puts("Usage:\n  startstop <number of cycles> [duty cycle = 0.1]");
    return;
  }
  const int num_cycles = truncate_to_int(to_float(argv[0]));
  const float duty_cycle = argc > 1 ? to_float(argv[1]) : STARTSTOP_DEFAULT_DUTY_CYCLE;
  int completed = 0;
  for (int cycle = 1; cycle <= num_cycles; cycle++) {
    printf("Cycle %d of %d, dc %f...\n", cycle, num_cycles, static_cast<double>(duty_cycle));
    sleep(STARTSTOP_IDLE_S);
    if (!motor_is_idle()) {
      puts("NOT STOPPED");
      break;
    }
    motor_set_duty_cycle(duty_cycle, STARTSTOP_TTL_MS);
    sleep(STARTSTOP_RUN_S);
    if (!motor_is_running()) {
      puts("NOT RUNNING");
      break;
    }
    motor_stop();
    completed++;
  }
  printf("Finished %d cycles of %d\n", completed, num_cycles);
}

// --- other motor commands --------------------------------------------------------------------------

void cmd_beep(BaseSequentialStream*, int argc, char* argv[]) {
  if (argc > 0 && strcmp(argv[0], "help") == 0) {
    puts("beep [freq_hz [duration_msec]]");
    return;
  }
  const int frequency = argc > 0 ? to_int(argv[0]) : BEEP_DEFAULT_FREQUENCY_HZ;
  const int duration = argc > 1 ? to_int(argv[1]) : BEEP_DEFAULT_DURATION_MS;
  motor_beep(frequency, duration);
}

void cmd_stat(BaseSequentialStream*, int, char*[]) {
  float voltage = 0;
  float current = 0;
  motor_get_input_voltage_current(&voltage, &current);
  printf("Power V/A     %-9f %f\n", static_cast<double>(voltage), static_cast<double>(current));
  printf("RPM/DC        %-9u %f\n", motor_get_rpm(), static_cast<double>(motor_get_duty_cycle()));
  printf("Active limits %i\n", motor_get_limit_mask());
  printf("ZC failures   %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(motor_get_zc_failures_since_start())));
}

void cmd_test(BaseSequentialStream*, int, char*[]) {
  puts("Hardware test...");
  const int hardware_result = motor_test_hardware();
  if (hardware_result == MOTOR_NOT_READY) {
    puts("Not ready");
    return;
  }
  if (hardware_result != 0)
    printf("FAILED %i\n", hardware_result);
  else
    puts("OK");
  puts("Motor test...");
  puts(motor_test_motor() != 0 ? "Not connected" : "Connected");
}

void cmd_md(BaseSequentialStream*, int, char*[]) { motor_print_debug_info(); }

void cmd_m(BaseSequentialStream*, int argc, char* argv[]) { motor_execute_cli_command(argc, const_cast<const char**>(argv)); }

// --- configuration and reboot ----------------------------------------------------------------------

// Parameters never change under a turning motor.
void cmd_cfg(BaseSequentialStream*, int argc, char* argv[]) {
  if (motor_is_running()) return;
  os::config::executeCLICommand(argc, argv);
}

void cmd_reboot(BaseSequentialStream*, int, char*[]) { os::requestReboot(); }

// --- board identity --------------------------------------------------------------------------------

constexpr size_t IDENTIFIER_SIZE = 16;  // the unique ID followed by zero bytes
using Identifier = std::array<uint8_t, IDENTIFIER_SIZE>;

// The signature read for display or decoded for storage. Static: the shell's stack is small, and
// only the shell thread uses it.
board::DeviceSignature _signature;

Identifier read_identifier() {
  const board::UniqueID uid = board::read_unique_id();
  static_assert(std::tuple_size_v<board::UniqueID> < IDENTIFIER_SIZE);
  Identifier identifier{};
  memcpy(identifier.data(), uid.data(), uid.size());
  return identifier;
}

void print_identity() {
  printf("product_id   : '%s'\n", NODE_NAME);
  printf("product_name : '%s'\n", PRODUCT_NAME);
  printf("sw_version   : '%u.%u'\n", unsigned{FW_VERSION_MAJOR}, unsigned{FW_VERSION_MINOR});
  printf("sw_vcs_commit: %u\n", static_cast<unsigned>(static_cast<uint32_t>(GIT_HASH)));
  printf("sw_build_date: %s\n", __DATE__);
  const board::HardwareVersion hw = board::detect_hardware_version();
  printf("hw_version   : '%u.%u'\n", unsigned{hw.major}, unsigned{hw.minor});

  const Identifier identifier = read_identifier();
  char identifier_text[os::base64::encodedLength(IDENTIFIER_SIZE) + 1];
  printf("hw_unique_id : '%s'\n", os::base64::encode(identifier.data(), identifier.size(), identifier_text));

  static char signature_text[os::base64::encodedLength(std::tuple_size_v<board::DeviceSignature>) + 1];
  if (!board::try_read_device_signature(_signature)) return;
  printf("hw_signature : '%s'\n", os::base64::encode(_signature.data(), _signature.size(), signature_text));
  char identifier_hex[IDENTIFIER_SIZE * 2 + 1];
  for (size_t i = 0; i < IDENTIFIER_SIZE; i++) chsnprintf(&identifier_hex[i * 2], 3, "%02x", identifier[i]);
  printf("hw_info_url  : %s%s\n", DEVICE_INFO_URL_PREFIX, identifier_hex);
}

// Accepts exactly the base64 text of a whole signature (172 characters, one "=" of padding).
void store_signature(const char* text) {
  if (os::base64::decode(text, _signature.data(), _signature.size()) != static_cast<int>(_signature.size())) {
    puts("Error: Invalid base64");
    return;
  }
  if (!board::try_write_device_signature(_signature)) puts("Error: Write failed");
}

void cmd_vexlo_id(BaseSequentialStream*, int argc, char* argv[]) {
  if (argc == 0)
    print_identity();
  else if (argc == 1)
    store_signature(argv[0]);
  else
    puts("Error: Invalid usage. Format: vexlo_id [base64 signature]");
}

// --- the shell -------------------------------------------------------------------------------------

constexpr ShellCommand _commands[] = {
    {"cfg", cmd_cfg}, {"reboot", cmd_reboot},       {"beep", cmd_beep}, {"stat", cmd_stat}, {"test", cmd_test},         {"dc", cmd_dc},
    {"rpm", cmd_rpm}, {"startstop", cmd_startstop}, {"md", cmd_md},     {"m", cmd_m},       {"vexlo_id", cmd_vexlo_id}, {nullptr, nullptr},
};

const ShellConfig _config{&SD1, _commands};

THD_WORKING_AREA(_wa_shell, 1688);

}  // namespace

void console_init() {
  shellInit();
  shellCreateStatic(&_config, _wa_shell, sizeof _wa_shell, LOWPRIO);
}
