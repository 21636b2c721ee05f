// Command shell on a byte stream: reads one line at a time with echo and editing, splits it into a
// command word and its arguments and runs the matching command on the shell's own thread.
//
// Line editing: printable bytes (and bytes from 0x80) are echoed and stored, up to
// SHELL_MAX_LINE_LENGTH - 1 of them; further ones are dropped without echo. Backspace (8) and delete
// (127) erase the last stored byte on the terminal (BS, blank, BS). Carriage return ends the line and
// echoes CR LF. Ctrl-D (4) echoes "^D", prints CR LF "logout" and ends the shell for good; so does
// the end of the input stream. Every other control byte is ignored. No banner, no prompt.
//
// A line is split at blanks and tabs. More than SHELL_MAX_ARGUMENTS arguments print
// "too many arguments" and run nothing; an empty line does nothing. The built-in words "exit",
// "help", "info" and "systime" come before the caller's table (with arguments each prints
// "Usage: WORD"); "exit" without arguments ends the shell silently. A word that matches no command
// prints "WORD ?". Every reply line ends in CR LF.
//
// Cost: a command blocks the shell thread until it returns; the shell itself keeps the line buffer
// and the argument pointers on its thread's stack (about 240 bytes). Thread context only.
#pragma once

#include <cstddef>

#include "platform/kernel.h"
#include "platform/stream.h"

constexpr size_t SHELL_MAX_LINE_LENGTH = 200;  // including the terminator
constexpr int SHELL_MAX_ARGUMENTS = 4;

// What "info" reports about the build the shell runs in; each port describes itself.
struct ShellPortInfo {
  const char* kernel;
  const char* architecture;
  const char* core;
  const char* port;
  const char* platform;
};
extern const ShellPortInfo SHELL_PORT_INFO;

// A command: the stream the shell runs on, the number of arguments and the arguments after the
// command word (argv[argc] is null). The strings live in the shell's line buffer and stay valid until
// the command returns; a command may modify them.
using shellcmd_t = void (*)(BaseSequentialStream* chp, int argc, char* argv[]);

struct ShellCommand {
  const char* sc_name;
  shellcmd_t sc_function;
};

struct ShellConfig {
  BaseSequentialStream* sc_channel;
  const ShellCommand* sc_commands;  // ended by a record with a null name; may be null
};

// Broadcast when a shell thread ends (logout, "exit", end of input).
extern EventSource shell_terminated;

// Prepares the shell module; call once before the first shellCreateStatic.
void shellInit();

// Starts a shell thread named "shell" on a static working area. The configuration and the command
// table must outlive the thread. Never fails: an unusable working area halts (kernel contract).
Thread* shellCreateStatic(const ShellConfig* scp, void* wsp, size_t size, tprio_t prio);
