// Console bytes between USART1 and the host: the terminal in raw mode (Ctrl-] quits the simulator),
// a pipe or file on standard input, or a script of typed lines with virtual-time pauses.
#include "console_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim.h"

namespace {

constexpr uint8_t QUIT_KEY = 0x1D;  // Ctrl-]
constexpr size_t INPUT_CAPACITY = 1 << 16;

uint8_t g_input[INPUT_CAPACITY];
size_t g_input_head = 0;
size_t g_input_count = 0;

bool g_raw = false;
termios g_saved_termios{};
int g_stdin_fd = -1;

FILE* g_script = nullptr;
sim::ticks_t g_script_resume_at = 0;
sim::Event g_script_event;

void input_push(uint8_t b) {
  if (g_input_count == INPUT_CAPACITY) return;
  g_input[(g_input_head + g_input_count) % INPUT_CAPACITY] = b;
  g_input_count++;
}

void on_stdin_readable(void*) {
  uint8_t buf[256];
  const ssize_t n = read(g_stdin_fd, buf, sizeof buf);
  if (n <= 0) {
    sim::host_unwatch_fd(g_stdin_fd);
    return;
  }
  for (ssize_t i = 0; i < n; i++) {
    if (g_raw && buf[i] == QUIT_KEY) {
      console_host_restore_terminal();
      sim::request_exit(0);
      return;
    }
    input_push(buf[i]);
  }
  console_input_available();
}

void script_resume(void*) { console_input_available(); }

// Moves the script forward to its next typed line (or pause); returns false at its end.
bool script_refill() {
  char line[512];
  while (g_input_count == 0 && sim::now() >= g_script_resume_at) {
    if (fgets(line, sizeof line, g_script) == nullptr) return false;
    line[strcspn(line, "\r\n")] = '\0';
    double seconds = 0;
    if (sscanf(line, "wait %lf", &seconds) == 1) {
      g_script_resume_at = sim::now() + static_cast<sim::ticks_t>(seconds * static_cast<double>(sim::TICKS_PER_SECOND));
      sim::event_arm(g_script_event, g_script_resume_at);
      return false;
    }
    for (const char* p = line; *p != '\0'; p++) input_push(static_cast<uint8_t>(*p));
    input_push('\r');
  }
  return g_input_count > 0;
}

void read_whole_file(int fd) {
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; i++) input_push(buf[i]);
  }
}

}  // namespace

void console_host_init(ConsoleMode mode, const char* script_path) {
  g_script_event.fn = script_resume;
  if (script_path != nullptr) {
    g_script = fopen(script_path, "r");
    if (g_script == nullptr) {
      fprintf(stderr, "torvin-sim: cannot open script %s\n", script_path);
      sim::quit(2);
    }
    return;
  }
  if (mode == ConsoleMode::none) return;
  g_stdin_fd = STDIN_FILENO;
  if (mode == ConsoleMode::terminal && isatty(g_stdin_fd)) {
    tcgetattr(g_stdin_fd, &g_saved_termios);
    termios raw = g_saved_termios;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;  // keep the terminal's own output handling
    tcsetattr(g_stdin_fd, TCSANOW, &raw);
    g_raw = true;
  } else {
    // A regular file is read at once so that runs from files are repeatable.
    struct stat st{};
    if (fstat(g_stdin_fd, &st) == 0 && S_ISREG(st.st_mode)) {
      read_whole_file(g_stdin_fd);
      return;
    }
  }
  fcntl(g_stdin_fd, F_SETFL, fcntl(g_stdin_fd, F_GETFL) | O_NONBLOCK);
  sim::host_watch_fd(g_stdin_fd, on_stdin_readable, nullptr);
}

void console_host_restore_terminal() {
  if (!g_raw) return;
  g_raw = false;
  tcsetattr(g_stdin_fd, TCSANOW, &g_saved_termios);
}

void (*g_sink)(uint8_t) = nullptr;

void console_host_output(uint8_t b) {
  if (g_sink != nullptr) g_sink(b);
  else fputc(b, stdout);
}

void console_host_set_sink(void (*sink)(uint8_t)) { g_sink = sink; }

void console_host_type(const char* text) {
  for (const char* p = text; *p != '\0'; p++) input_push(static_cast<uint8_t>(*p));
  console_input_available();
}
void console_host_flush() { fflush(stdout); }

int console_host_next_input() {
  if (g_input_count == 0 && (g_script == nullptr || !script_refill())) return -1;
  const uint8_t b = g_input[g_input_head];
  g_input_head = (g_input_head + 1) % INPUT_CAPACITY;
  g_input_count--;
  return b;
}
