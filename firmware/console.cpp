// The firmware's bench commands on the command shell of the console port. Handlers run on the shell
// thread, the lowest-priority application thread, and print through printf and puts.
#include "console.h"

#include "platform/serial.h"
#include "platform/shell.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

void cmd_reboot(BaseSequentialStream*, int, char*[]) { os::requestReboot(); }

constexpr ShellCommand _commands[] = {
    {"reboot", cmd_reboot},
    {nullptr, nullptr},
};

const ShellConfig _config{&SD1, _commands};

THD_WORKING_AREA(_wa_shell, 1688);

}  // namespace

void console_init() {
  shellInit();
  shellCreateStatic(&_config, _wa_shell, sizeof _wa_shell, LOWPRIO);
}
