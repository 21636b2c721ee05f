// Console bytes between USART1 and the host: the terminal in raw mode (Ctrl-] quits the simulator),
// a pipe or file on standard input, a pseudo-terminal, or a script of typed lines with virtual-time
// pauses.
//
// A processor reset executes the program again. What the console needs to go on where it was (the
// script's position and pending pause, the pseudo-terminal's descriptors, which stay open across the
// exec) travels in the environment variable below; a file on standard input is read one byte per
// delivered byte, so its own offset keeps the position.
#include "console_host.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_sim.h"
#include "sim.h"

namespace {

constexpr uint8_t QUIT_KEY = 0x1D;  // Ctrl-]
constexpr size_t INPUT_CAPACITY = 1 << 16;
constexpr const char* RESUME_ENV = "TORVIN_SIM_CONSOLE_RESUME";

uint8_t g_input[INPUT_CAPACITY];
size_t g_input_head = 0;
size_t g_input_count = 0;

bool g_raw = false;
termios g_saved_termios{};
int g_stdin_fd = -1;
int g_file_fd = -1;       // a regular file on standard input
bool g_lf_as_cr = false;  // pipes and files: a line feed ends a line as the Enter key does
int g_pty_fd = -1;        // master side of the pseudo-terminal console

FILE* g_script = nullptr;
sim::ticks_t g_script_resume_at = 0;
sim::Event g_script_event;
unsigned g_script_line = 0;

void input_push(uint8_t b) {
  if (g_input_count == INPUT_CAPACITY) return;
  g_input[(g_input_head + g_input_count) % INPUT_CAPACITY] = b;
  g_input_count++;
}

uint8_t from_host(uint8_t b) { return g_lf_as_cr && b == '\n' ? '\r' : b; }

// Host input is read only while a whole read fits in the buffer: the rest waits with the sender.
constexpr size_t READ_CHUNK = 256;
bool room_for_a_read(void*) { return INPUT_CAPACITY - g_input_count >= READ_CHUNK; }

void remember(const char* format, ...) __attribute__((format(printf, 1, 2)));
void remember(const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  setenv(RESUME_ENV, text, 1);
}

// The state left by the previous run of the program, when this one starts after a processor reset.
const char* resumed_state() {
  if (strcmp(sim::reset_cause(), "power-on") == 0) return nullptr;
  return getenv(RESUME_ENV);
}

void on_readable(void* ctx) {
  const int fd = *static_cast<int*>(ctx);
  uint8_t buf[READ_CHUNK];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    sim::host_unwatch_fd(fd);
    return;
  }
  for (ssize_t i = 0; i < n; i++) {
    if (g_raw && buf[i] == QUIT_KEY) {
      console_host_restore_terminal();
      sim::request_exit(0);
      return;
    }
    input_push(from_host(buf[i]));
  }
  console_input_available();
}

void script_resume(void*) { console_input_available(); }

[[noreturn]] void script_error(const char* why) {
  fprintf(stderr, "torvin-sim: script line %u: %s\n", g_script_line, why);
  sim::quit(2);
}

// A "wait SECONDS" line: true with the pause; any other line is typed.
bool parse_wait(const char* line, double* seconds) {
  const char* p = line + strspn(line, " \t");
  if (strncmp(p, "wait", 4) != 0 || (p[4] != '\0' && p[4] != ' ' && p[4] != '\t')) return false;
  char* end = nullptr;
  *seconds = strtod(p + 4, &end);
  if (end == p + 4 || end[strspn(end, " \t")] != '\0' || !(*seconds >= 0) || *seconds > 1e7) {
    script_error("expected \"wait SECONDS\" with a number of seconds");
  }
  return true;
}

// Moves the script forward to its next typed line (or pause); returns false when nothing is due.
bool script_refill() {
  static char* line = nullptr;
  static size_t capacity = 0;
  while (g_input_count == 0 && sim::now() >= g_script_resume_at) {
    if (getline(&line, &capacity, g_script) < 0) return false;
    g_script_line++;
    line[strcspn(line, "\r\n")] = '\0';
    double seconds = 0;
    if (parse_wait(line, &seconds)) {
      g_script_resume_at = sim::now() + static_cast<sim::ticks_t>(seconds * static_cast<double>(sim::TICKS_PER_SECOND));
      sim::event_arm(g_script_event, g_script_resume_at);
    } else {
      for (const char* p = line; *p != '\0'; p++) input_push(static_cast<uint8_t>(*p));
      input_push('\r');
    }
    remember("script %ld %u %llu", ftell(g_script), g_script_line, static_cast<unsigned long long>(g_script_resume_at));
  }
  return g_input_count > 0;
}

void open_script(const char* path) {
  g_script = fopen(path, "r");
  if (g_script == nullptr) sim::option_error("--script", path, strerror(errno));
  if (const char* why = sim::unreadable_file(g_script)) sim::option_error("--script", path, why);
  long offset = 0;
  unsigned long long resume_at = 0;
  const char* state = resumed_state();
  if (state != nullptr && sscanf(state, "script %ld %u %llu", &offset, &g_script_line, &resume_at) == 3) {
    fseek(g_script, offset, SEEK_SET);
    g_script_resume_at = resume_at;
    if (g_script_resume_at > sim::now()) sim::event_arm(g_script_event, g_script_resume_at);
  }
}

// The master side of a new pseudo-terminal in raw mode. The simulator keeps the slave side open
// too, so that the line stays up while no terminal program is attached (output then fills the
// pseudo-terminal's buffer and is dropped beyond it).
void open_pty() {
  int master = -1;
  int slave = -1;
  const char* state = resumed_state();
  if (state == nullptr || sscanf(state, "pty %d %d", &master, &slave) != 2) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* path = master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ? nullptr : ptsname(master);
    slave = path == nullptr ? -1 : open(path, O_RDWR | O_NOCTTY);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
      perror("torvin-sim: cannot create the console pseudo-terminal");
      sim::quit(2);
    }
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    remember("pty %d %d", master, slave);
    fprintf(stderr, "torvin-sim: console on %s\n", path);
  }
  g_pty_fd = master;
  fcntl(g_pty_fd, F_SETFL, fcntl(g_pty_fd, F_GETFL) | O_NONBLOCK);
  sim::host_watch_fd(g_pty_fd, on_readable, &g_pty_fd, room_for_a_read);
}

void open_stdin(ConsoleMode mode) {
  g_stdin_fd = STDIN_FILENO;
  if (mode == ConsoleMode::terminal && isatty(g_stdin_fd)) {
    tcgetattr(g_stdin_fd, &g_saved_termios);
    termios raw = g_saved_termios;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;  // keep the terminal's own output handling
    tcsetattr(g_stdin_fd, TCSANOW, &raw);
    g_raw = true;
  } else {
    g_lf_as_cr = true;
    // A regular file is all there at once, so that runs from files are repeatable.
    struct stat st {};
    if (fstat(g_stdin_fd, &st) == 0 && S_ISREG(st.st_mode)) {
      g_file_fd = g_stdin_fd;
      return;
    }
  }
  fcntl(g_stdin_fd, F_SETFL, fcntl(g_stdin_fd, F_GETFL) | O_NONBLOCK);
  sim::host_watch_fd(g_stdin_fd, on_readable, &g_stdin_fd, room_for_a_read);
}

// Next byte of the file on standard input, or -1 at its end.
int file_next() {
  uint8_t b = 0;
  return read(g_file_fd, &b, 1) == 1 ? from_host(b) : -1;
}

}  // namespace

void console_host_init(ConsoleMode mode, const char* script_path) {
  g_script_event.fn = script_resume;
  if (script_path != nullptr)
    open_script(script_path);
  else if (mode == ConsoleMode::pty)
    open_pty();
  else if (mode != ConsoleMode::none)
    open_stdin(mode);
}

void console_host_restore_terminal() {
  if (!g_raw) return;
  g_raw = false;
  tcsetattr(g_stdin_fd, TCSANOW, &g_saved_termios);
}

void (*g_sink)(uint8_t) = nullptr;

void console_host_output(uint8_t b) {
  if (g_sink != nullptr)
    g_sink(b);
  else if (g_pty_fd >= 0)
    (void)!write(g_pty_fd, &b, 1);  // nobody reading and the buffer full: dropped
  else
    fputc(b, stdout);
}

void console_host_set_sink(void (*sink)(uint8_t)) { g_sink = sink; }

bool console_host_input_waits_for_room() { return g_script != nullptr || g_lf_as_cr; }

void console_host_type(const char* text) {
  for (const char* p = text; *p != '\0'; p++) input_push(static_cast<uint8_t>(*p));
  console_input_available();
}
void console_host_flush() { fflush(stdout); }

int console_host_next_input() {
  if (g_input_count == 0) {
    if (g_file_fd >= 0) return file_next();
    if (g_script == nullptr || !script_refill()) return -1;
  }
  const uint8_t b = g_input[g_input_head];
  g_input_head = (g_input_head + 1) % INPUT_CAPACITY;
  g_input_count--;
  return b;
}
