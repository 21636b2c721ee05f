// The firmware's bench commands on the command shell of the console port. Handlers run on the shell
// thread, the lowest-priority application thread, and print through printf and puts.
#include "console.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "board/board.h"
#include "board/unique_id.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "product_identity.h"
#include "vexlo_chibios/sys/sys.h"
#include "vexlo_chibios/util/base64.h"

namespace {

void cmd_reboot(BaseSequentialStream*, int, char*[]) { os::requestReboot(); }

// --- board identity --------------------------------------------------------------------------------

constexpr size_t IDENTIFIER_SIZE = 16;  // the unique ID followed by zero bytes
using Identifier = std::array<uint8_t, IDENTIFIER_SIZE>;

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

  // Static: the shell's stack is small, and only the shell thread runs this.
  static board::DeviceSignature signature;
  static char signature_text[os::base64::encodedLength(std::tuple_size_v<board::DeviceSignature>) + 1];
  if (!board::try_read_device_signature(signature)) return;
  printf("hw_signature : '%s'\n", os::base64::encode(signature.data(), signature.size(), signature_text));
  char identifier_hex[IDENTIFIER_SIZE * 2 + 1];
  for (size_t i = 0; i < IDENTIFIER_SIZE; i++) chsnprintf(&identifier_hex[i * 2], 3, "%02x", identifier[i]);
  printf("hw_info_url  : %s%s\n", DEVICE_INFO_URL_PREFIX, identifier_hex);
}

// Accepts exactly the base64 text of a whole signature (172 characters, one "=" of padding).
void store_signature(const char* text) {
  static board::DeviceSignature signature;
  if (os::base64::decode(text, signature.data(), signature.size()) != static_cast<int>(signature.size())) {
    puts("Error: Invalid base64");
    return;
  }
  if (!board::try_write_device_signature(signature)) puts("Error: Write failed");
}

void cmd_vexlo_id(BaseSequentialStream*, int argc, char* argv[]) {
  if (argc == 0) print_identity();
  else if (argc == 1) store_signature(argv[0]);
  else puts("Error: Invalid usage. Format: vexlo_id [base64 signature]");
}

// --- the shell -------------------------------------------------------------------------------------

constexpr ShellCommand _commands[] = {
    {"reboot", cmd_reboot},
    {"vexlo_id", cmd_vexlo_id},
    {nullptr, nullptr},
};

const ShellConfig _config{&SD1, _commands};

THD_WORKING_AREA(_wa_shell, 1688);

}  // namespace

void console_init() {
  shellInit();
  shellCreateStatic(&_config, _wa_shell, sizeof _wa_shell, LOWPRIO);
}
