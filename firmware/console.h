// Serial console: the command shell on SD1.
#pragma once

// Starts the shell thread; halts when it cannot be created.
void console_init();
