// The command shell: line input with echo, word splitting and the dispatch to the built-in and the
// caller's commands.
#include "platform/shell.h"

#include <cstring>

// Runs an interactive command line on a character stream, in a thread of its own. The thread reads
// a line into a buffer on its stack, splits it in place into words and looks the first one up:
// exit and help, then the built-in table, then the caller's. This repeats until the input ends,
// Ctrl-D arrives or exit is entered, and then shell_terminated is broadcast. shellInit empties
// that event's listener list, so it must run before anyone registers and before a shell is
// created.
EventSource shell_terminated;

namespace {

constexpr uint8_t CTRL_D = 4;
constexpr uint8_t BACKSPACE = 8;
constexpr uint8_t DELETE = 127;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr const char* WORD_SEPARATORS = " \t";

#if defined(__clang__)
// Clang is tested first because it defines __GNUC__ as well.
constexpr const char* COMPILER = "Clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* COMPILER = "GCC " __VERSION__;
#else
#error "shell: unknown compiler"
#endif

void put_text(BaseSequentialStream* chp, const char* text) {
  for (const char* p = text; *p != '\0'; p++) chp->put(static_cast<uint8_t>(*p), TIME_INFINITE);
}

// Reads one line into line (size bytes including the terminator). Returns false when a line ended
// with carriage return, true at logout or at the end of the input.
bool read_line(BaseSequentialStream* chp, char* line, size_t size) {
  size_t length = 0;
  for (;;) {
    const int c = chp->get(TIME_INFINITE);
    if (c < 0) return true;
    if (c == CTRL_D) {
      put_text(chp, "^D");
      return true;
    }
    if (c == BACKSPACE || c == DELETE) {
      if (length > 0) {
        // Steps back, overwrites the character with a space and steps back again, since a
        // backspace alone only moves the cursor on a terminal.
        put_text(chp, "\b \b");
        length--;
      }
      continue;
    }
    if (c == CARRIAGE_RETURN) {
      put_text(chp, "\r\n");
      line[length] = '\0';
      return false;
    }
    // Drops the other control characters. A line feed sent after the carriage return is thus
    // ignored at the start of the next line.
    if (c < ' ') continue;
    // Keeps one byte for the terminator. Further characters are dropped without an echo, so the
    // screen shows exactly what is stored.
    if (length < size - 1) {
      chp->put(static_cast<uint8_t>(c), TIME_INFINITE);
      line[length++] = static_cast<char>(c);
    }
  }
}

// Next word of the line from *cursor, terminated in place; null when none is left.
char* next_word(char** cursor) {
  char* word = *cursor + strspn(*cursor, WORD_SEPARATORS);
  if (*word == '\0') return nullptr;
  // For "set 5" the space becomes the terminator of "set" and the cursor moves to the 5. At the
  // end of the line the cursor stays on the final terminator, so the next call returns null and
  // does not run past the buffer.
  char* end = word + strcspn(word, WORD_SEPARATORS);
  *cursor = *end == '\0' ? end : end + 1;
  *end = '\0';
  return word;
}

void print_usage(BaseSequentialStream* chp, const char* word) { chprintf(chp, "Usage: %s\r\n", word); }

void cmd_info(BaseSequentialStream* chp, int argc, char*[]) {
  if (argc > 0) {
    print_usage(chp, "info");
    return;
  }
  chprintf(chp, "Kernel:       %s\r\n", SHELL_PORT_INFO.kernel);
  chprintf(chp, "Compiler:     %s\r\n", COMPILER);
  chprintf(chp, "Architecture: %s\r\n", SHELL_PORT_INFO.architecture);
  chprintf(chp, "Core:         %s\r\n", SHELL_PORT_INFO.core);
  chprintf(chp, "Port:         %s\r\n", SHELL_PORT_INFO.port);
  chprintf(chp, "Platform:     %s\r\n", SHELL_PORT_INFO.platform);
  // The time is that of compiling this source file, so a build that reuses its object file keeps
  // the older one.
  chprintf(chp, "Build time:   %s %s\r\n", __DATE__, __TIME__);
}

void cmd_systime(BaseSequentialStream* chp, int argc, char*[]) {
  if (argc > 0) {
    print_usage(chp, "systime");
    return;
  }
  chprintf(chp, "%u\r\n", static_cast<unsigned>(chTimeNow()));
}

// The null entry marks the end for the loops in list_names and run_from_table; the caller's table
// needs one too.
constexpr ShellCommand BUILTIN_COMMANDS[] = {{"info", cmd_info}, {"systime", cmd_systime}, {nullptr, nullptr}};

void list_names(BaseSequentialStream* chp, const ShellCommand* table) {
  for (; table != nullptr && table->sc_name != nullptr; table++) chprintf(chp, "%s ", table->sc_name);
}

void print_help(BaseSequentialStream* chp, const ShellConfig* scp) {
  put_text(chp, "Commands: help exit ");
  list_names(chp, BUILTIN_COMMANDS);
  list_names(chp, scp->sc_commands);
  put_text(chp, "\r\n");
}

// Runs the command of the table named word; false when the table has none.
bool run_from_table(const ShellCommand* table, BaseSequentialStream* chp, const char* word, int argc, char* argv[]) {
  // A null table counts as empty, so a configuration may leave out its own commands.
  for (; table != nullptr && table->sc_name != nullptr; table++) {
    if (strcmp(table->sc_name, word) == 0) {
      table->sc_function(chp, argc, argv);
      return true;
    }
  }
  return false;
}

// Runs one line; returns false when the line asks the shell to end.
bool run_line(const ShellConfig* scp, char* line) {
  BaseSequentialStream* chp = scp->sc_channel;
  char* cursor = line;
  const char* word = next_word(&cursor);
  if (word == nullptr) return true;
  // One extra place for the null that ends the list; argc does not count the command word.
  char* args[SHELL_MAX_ARGUMENTS + 1];
  int argc = 0;
  for (char* arg = next_word(&cursor); arg != nullptr; arg = next_word(&cursor)) {
    // Tested before storing, so exactly SHELL_MAX_ARGUMENTS arguments are accepted and one more
    // rejects the whole line.
    if (argc == SHELL_MAX_ARGUMENTS) {
      put_text(chp, "too many arguments\r\n");
      return true;
    }
    // The arguments point into the line buffer, which the next line overwrites, so a command must
    // copy what it wants to keep.
    args[argc++] = arg;
  }
  args[argc] = nullptr;

  if (strcmp(word, "exit") == 0) {
    if (argc == 0) return false;
    print_usage(chp, "exit");
  } else if (strcmp(word, "help") == 0) {
    if (argc > 0)
      print_usage(chp, "help");
    else
      print_help(chp, scp);
  } else if (!run_from_table(BUILTIN_COMMANDS, chp, word, argc, args) && !run_from_table(scp->sc_commands, chp, word, argc, args)) {
    // Reached only when both tables lack the word. Built-in names are tried first, so a caller's
    // command called info, systime, help or exit would never run.
    chprintf(chp, "%s ?\r\n", word);
  }
  return true;
}

void shell_thread(void* arg) {
  const auto* scp = static_cast<const ShellConfig*>(arg);
  chRegSetThreadName("shell");
  char line[SHELL_MAX_LINE_LENGTH];
  for (;;) {
    if (read_line(scp->sc_channel, line, sizeof line)) {
      // Printed only when the input ends or Ctrl-D arrives; the exit command leaves without it.
      put_text(scp->sc_channel, "\r\nlogout");
      break;
    }
    if (!run_line(scp, line)) break;
  }
  chEvtBroadcast(&shell_terminated);
}

}  // namespace

void shellInit() { chEvtInit(&shell_terminated); }

Thread* shellCreateStatic(const ShellConfig* scp, void* wsp, size_t size, tprio_t prio) {
  // The thread keeps using the configuration and the working area, so both must outlive it. The
  // const is cast away only to fit the void pointer; shell_thread puts it back.
  return chThdCreateStatic(wsp, size, prio, shell_thread, const_cast<ShellConfig*>(scp));
}
