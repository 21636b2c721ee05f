// The simulated board as the host program sets it up: command-line options, straps, reset cause,
// retained RAM, start hooks and the processor reset, which starts the program again with fresh
// static state, keeping virtual time and retained RAM.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_sim.h"
#include "carry.h"
#include "kernel_sim.h"
#include "sim.h"

namespace sim {
namespace {

// Null by constant initialisation, before dynamic initialisers run, so add_option can extend the
// list during static construction whatever order the files are initialised in.
Option* g_options = nullptr;
std::vector<std::string> g_args;  // the user's own arguments, for a restart
uint8_t g_hw_minor = 1;
std::string g_reset_cause = "power-on";
uint8_t g_retained[RETAINED_RAM_SIZE];
ConsoleMode g_console = ConsoleMode::terminal;
const char* g_script = nullptr;
Pace g_pace = Pace::realtime;
double g_duration_s = 0;
uint64_t g_seed = 1;
ticks_t g_resume_at = 0;
// Counts the run loop's heartbeats. The stall detector looks only for a change between two alarms,
// so the value itself and a wrap do not matter.
std::atomic<uint64_t> g_progress{0};
uint64_t g_progress_seen = 0;

[[noreturn]] void usage(int code) {
  FILE* out = code == 0 ? stdout : stderr;
  fprintf(out,
          "usage: torvin-sim [options]\n\nThe Torvin ESC firmware on a simulated board and motor. Console bytes go to\n"
          "standard output and come from the terminal (Ctrl-] quits), a pipe or a script.\n\noptions:\n");
  for (const Option* o = g_options; o != nullptr; o = o->next) {
    std::string left = std::string(o->name) + (o->metavar ? std::string(" ") + o->metavar : "");
    fprintf(out, "  %-24s %s\n", left.c_str(), o->help);
  }
  fprintf(out,
          "\nexit status: 0 at the end of the run, 3 after a system halt (panic report on the\n"
          "console), 4 when the board ended in a fatal error (LED red), 2 on bad options.\n");
  sim::quit(code);
}

// A whole decimal number from 0 to max; anything else ends the run with the range in the reason.
unsigned long parse_unsigned(const char* name, const char* value, unsigned long max) {
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number. It also accepts a minus sign and wraps the value ("-1" becomes the largest unsigned
  // long), hence the test of the first character; end == value catches text without digits.
  errno = 0;
  const unsigned long v = strtoul(value, &end, 10);
  if (end == value || *end != '\0' || value[0] == '-' || value[0] == '+' || errno == ERANGE || v > max) {
    static char why[64];
    snprintf(why, sizeof why, "expected a whole number from 0 to %lu", max);
    option_error(name, value, why);
  }
  return v;
}

void opt_help(const char*) { usage(0); }
void opt_pace(const char* v) {
  if (strcmp(v, "fast") == 0)
    g_pace = Pace::fast;
  else if (strcmp(v, "realtime") == 0)
    g_pace = Pace::realtime;
  else
    option_error("--pace", v, "expected fast or realtime");
}
void opt_duration(const char* v) {
  char* end = nullptr;
  // The lower limit is tested in negated form so that "nan", for which every comparison is false,
  // is refused too; "inf" fails the upper limit.
  g_duration_s = strtod(v, &end);
  // At least one microsecond: a shorter run would end at time 0, which means no end.
  if (end == v || *end != '\0' || !(g_duration_s >= 1e-6) || g_duration_s > 1e7) {
    option_error("--duration", v, "expected seconds from 0.000001 to 10000000");
  }
}
// The limit of 15 also keeps the narrowing to uint8_t lossless.
void opt_hw_minor(const char* v) { g_hw_minor = static_cast<uint8_t>(parse_unsigned("--hw-minor", v, 15)); }
void opt_seed(const char* v) { g_seed = parse_unsigned("--seed", v, ~0UL); }
void opt_console(const char* v) {
  if (strcmp(v, "terminal") == 0)
    g_console = ConsoleMode::terminal;
  else if (strcmp(v, "pipe") == 0)
    g_console = ConsoleMode::pipe;
  else if (strcmp(v, "pty") == 0)
    g_console = ConsoleMode::pty;
  else if (strcmp(v, "none") == 0)
    g_console = ConsoleMode::none;
  else
    option_error("--console", v, "expected terminal, pipe, pty or none");
}
void opt_script(const char* v) { g_script = v; }
void opt_resume_at(const char* v) { g_resume_at = parse_unsigned("--resume-at", v, ~0UL); }
void opt_reset_cause(const char* v) { g_reset_cause = v; }
// Reads back the hex text that processor_reset writes, two digits a byte: "0aff" sets byte 0 to
// 0x0A and byte 1 to 0xFF. An odd last digit and bytes beyond the region are ignored; a shorter
// text leaves the rest of the region as it was.
void opt_retained(const char* v) {
  const size_t n = strlen(v) / 2;
  for (size_t i = 0; i < n && i < RETAINED_RAM_SIZE; i++) {
    unsigned b = 0;
    sscanf(v + 2 * i, "%2x", &b);
    g_retained[i] = static_cast<uint8_t>(b);
  }
}

// Options kept by the program itself across a restart.
constexpr const char* RESUME_OPTIONS[] = {"--resume-at", "--reset-cause", "--retained"};

// A null metavar marks an option without a value: parse_options then takes no further argument and
// passes null to the function.
SIM_OPTION("--help", nullptr, "show this help", opt_help);
SIM_OPTION("--pace", "fast|realtime", "fast: virtual time as fast as the host allows; realtime (default): paced to the wall clock",
           opt_pace);
SIM_OPTION("--duration", "SECONDS", "end the run after this many virtual seconds (default: run until quit)", opt_duration);
SIM_OPTION("--hw-minor", "N", "hardware minor revision on the straps, 0..15 (default 1; 4 and above are not supported by the firmware)",
           opt_hw_minor);
SIM_OPTION("--seed", "N", "seed of the simulated noise (default 1)", opt_seed);
SIM_OPTION("--console", "terminal|pipe|pty|none",
           "console: the terminal in raw mode (default), standard input as a pipe (line feed = Enter), a new pseudo-terminal whose path is "
           "printed, or nothing",
           opt_console);
SIM_OPTION("--script", "FILE", "type each line of FILE into the console; a line \"wait SECONDS\" lets virtual time pass first", opt_script);

// Runs as the SIGALRM handler. It aborts when no heartbeat came since the previous alarm while a
// named thread other than "idle" is current; an idle system waiting for the wall clock is no
// stall.
void stall_check(int) {
  const uint64_t p = g_progress.load(std::memory_order_relaxed);
  const char* name = kernel_current_thread_name();
  if (p == g_progress_seen && name != nullptr && strcmp(name, "idle") != 0) {
    // The message goes out through write because stdio is not async-signal-safe: the signal may
    // have interrupted a printf that holds the stream's lock.
    static const char msg[] = "torvin-sim: a firmware thread has run for 5 s of host time without blocking; aborting\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    abort();
  }
  g_progress_seen = p;
}

}  // namespace

void start_stall_detector() {
  signal(SIGALRM, stall_check);
  itimerval it{};
  it.it_interval.tv_sec = 5;
  it.it_value.tv_sec = 5;
  setitimer(ITIMER_REAL, &it, nullptr);
}

namespace {

bool is_resume_option(const char* arg) {
  for (const char* r : RESUME_OPTIONS) {
    if (strcmp(arg, r) == 0) return true;
  }
  return false;
}

}  // namespace

void parse_options(int argc, char** argv) {
  // These records stay out of g_options, so the help does not list them, yet they are matched
  // first.
  static Option hidden[] = {
      {"--resume-at", "TICKS", "", opt_resume_at, nullptr},
      {"--reset-cause", "CAUSE", "", opt_reset_cause, nullptr},
      {"--retained", "HEX", "", opt_retained, nullptr},
  };
  // Options take effect in the order given, so a repeated one overrides the earlier, and --help
  // ends the run before later arguments are looked at.
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    Option* found = nullptr;
    for (Option& h : hidden) {
      if (strcmp(arg, h.name) == 0) found = &h;
    }
    for (Option* o = g_options; o != nullptr && found == nullptr; o = o->next) {
      if (strcmp(arg, o->name) == 0) found = o;
    }
    if (found == nullptr) {
      fprintf(stderr, "torvin-sim: unknown option %s (see --help)\n", arg);
      sim::quit(2);
    }
    const char* value = nullptr;
    if (found->metavar != nullptr) {
      if (i + 1 >= argc) option_error(arg, "", "needs a value");
      // The next argument is taken as the value whatever it looks like, even when it starts with
      // two dashes.
      value = argv[++i];
    }
    // processor_reset appends fresh resume options to g_args at each restart; keeping the received
    // ones here would make the command line grow with every reset.
    if (!is_resume_option(arg)) {
      g_args.emplace_back(arg);
      if (value != nullptr) g_args.emplace_back(value);
    }
    found->apply(value);
  }
}

namespace {
void (*g_reset_handler)(const char*) = nullptr;
}  // namespace

// An installed handler replaces the restart of the program: processor_reset calls it and, should
// it return, quits with status 5.
void set_reset_handler(void (*handler)(const char* cause)) { g_reset_handler = handler; }

StartHook* g_start_hooks = nullptr;

// Links the caller's record itself at the tail, without a copy, so it must outlive the list; hooks
// run in the order they were added.
void add_start_hook(StartHook& hook) {
  StartHook** pp = &g_start_hooks;
  while (*pp != nullptr) pp = &(*pp)->next;
  *pp = &hook;
}

void run_start_hooks() {
  for (StartHook* h = g_start_hooks; h != nullptr; h = h->next) h->fn();
}

void add_option(Option& option) {
  // Keep the order of registration within each file; help lists built-ins first.
  Option** pp = &g_options;
  while (*pp != nullptr) pp = &(*pp)->next;
  *pp = &option;
}

void option_error(const char* name, const char* value, const char* why) {
  fprintf(stderr, "torvin-sim: %s %s: %s\n", name, value, why);
  sim::quit(2);
}

// Returns the reason a file cannot be read, or null when none is found. The directory test is
// needed because fopen can open a directory for reading on Linux, and only the later reads fail.
const char* unreadable_file(FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return strerror(errno);
  return S_ISDIR(st.st_mode) ? "is a directory" : nullptr;
}

uint8_t hw_minor() { return g_hw_minor; }
void set_hw_minor(uint8_t minor) { g_hw_minor = minor; }
// Each call rebuilds the one static record, so a reference from an earlier call also shows the new
// values.
const RunOptions& run_options() {
  static RunOptions r;
  r = RunOptions{g_console, g_script, g_pace, g_duration_s, g_seed, g_resume_at};
  return r;
}
const char* reset_cause() { return g_reset_cause.c_str(); }
uint8_t* retained_ram() { return g_retained; }

// One writer (the run loop), one reader (the stall detector's signal handler): a plain store, no
// read-modify-write on every event.
void heartbeat_progress() { g_progress.store(g_progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

int end_of_run_exit_code() {
  const uint32_t rgb = led_rgb();
  fprintf(stderr, "torvin-sim: run ended at %.3f s; LED #%06x\n", now_seconds(), rgb);
  if (rgb == 0xFF0000U) {
    fprintf(stderr, "torvin-sim: the board is in a fatal state (LED red)\n");
    return 4;
  }
  return 0;
}

// Replaces the process image with a new run of the same program, which gives all static state its
// initial values; only what is put on the command line here survives.
void processor_reset(const char* cause) {
  if (g_reset_handler != nullptr) {
    g_reset_handler(cause);
    quit(5);
  }
  // Buffered stdio text lives in process memory and would be lost in the exec.
  fflush(nullptr);
  // Terminal settings belong to the device and outlive the exec, so they are put back before the
  // new image starts.
  console_host_restore_terminal();
  // The hooks run before g_retained is encoded below, so anything they change there is carried
  // over.
  run_reset_hooks();
  std::vector<std::string> args = g_args;
  args.emplace_back("--resume-at");
  args.emplace_back(std::to_string(now()));
  args.emplace_back("--reset-cause");
  args.emplace_back(cause);
  std::string hex;
  char b[3];
  for (size_t i = 0; i < RETAINED_RAM_SIZE; i++) {
    snprintf(b, sizeof b, "%02x", g_retained[i]);
    hex += b;
  }
  args.emplace_back("--retained");
  args.emplace_back(hex);
  // The pointers refer to the strings in args, which must not be changed or resized from here
  // until the exec.
  std::vector<char*> argv;
  static std::string self = "torvin-sim";
  argv.push_back(self.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fprintf(stderr, "torvin-sim: processor reset (%s) at %.3f s\n", cause, now_seconds());
  // This path names the running executable whatever the working directory or PATH; execv returns
  // only on failure.
  execv("/proc/self/exe", argv.data());
  perror("torvin-sim: restart failed");
  // Leaves without running exit handlers or static destructors.
  _exit(2);
}

}  // namespace sim
