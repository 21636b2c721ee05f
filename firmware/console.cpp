// Stand-in until the console commands are built: no shell thread yet.
#include "console.h"

void console_init() {}
