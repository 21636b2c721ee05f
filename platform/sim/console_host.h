// The host side of the console: where bytes sent by USART1 go and where received ones come from.
#pragma once

#include <cstdint>

// terminal: standard input in raw mode, output on standard output. pipe: standard input as it
// comes, a line feed arriving as the carriage return that ends a line. pty: a new pseudo-terminal
// (its path is printed on standard error) for both directions, for serial terminal programs.
enum class ConsoleMode {
  terminal,
  pipe,
  pty,
  none
};

// Sets up the console source and sink. A script takes precedence over the mode: each of its lines is
// typed followed by a carriage return, except that a line "wait SECONDS" first lets that many virtual
// seconds pass; output then goes to standard output. A bad pause line ends the run (exit code 2).
void console_host_init(ConsoleMode mode, const char* script_path);
void console_host_restore_terminal();
void console_host_output(uint8_t b);
// Sends console output somewhere other than standard output (tests); null restores it.
void console_host_set_sink(void (*sink)(uint8_t b));
// Queues bytes as if typed on the console (tests).
void console_host_type(const char* text);
void console_host_flush();
// Next byte to deliver to the UART receiver, or -1 when none is due now.
int console_host_next_input();
// True when the input comes from a script, a pipe or a file: such input is typed only as fast as
// the firmware reads it, one byte whenever the UART's input queue has room, so none of it is lost.
// A person at the terminal or the pseudo-terminal types at the UART's own pace, as on the board.
bool console_host_input_waits_for_room();
// Called by the host side when new input may be available.
void console_input_available();
