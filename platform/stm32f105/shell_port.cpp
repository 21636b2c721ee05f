// What the shell's "info" tells of the board.
#include "platform/shell.h"

const ShellPortInfo SHELL_PORT_INFO{"Torvin kernel 1.0", "ARMv7-M", "Cortex-M3", "BASEPRI kernel lock, priorities 2..15 masked",
                                    "STM32F105 connectivity line"};
