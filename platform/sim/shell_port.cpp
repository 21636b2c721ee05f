// What the shell's "info" tells of the simulated board.
#include "platform/shell.h"

const ShellPortInfo SHELL_PORT_INFO{"Torvin kernel 1.0, virtual time", "x86-64 host", "simulated Cortex-M3",
                                    "simulated NVIC, kernel lock masks priorities 2..15", "Torvin simulated board (STM32F105)"};
