// The names of the firmware's console and sleep functions in a host build (the build picks this
// folder): the C library keeps its own printf, puts, sleep and usleep for the simulator and the test
// programs, and the firmware's functions take these names instead. The library's declarations come
// first so that the renaming applies to the firmware's names only.
#pragma once

#include <cstdio>
#include <unistd.h>
#define printf os_printf
#define puts os_puts
#define sleep os_sleep
#define usleep os_usleep
