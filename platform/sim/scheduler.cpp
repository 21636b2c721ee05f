// Virtual clock, event heap, interrupt controller and the run loop of the simulator.
#include "sim.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <time.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console_host.h"
#include "kernel_sim.h"
#include "platform/irq.h"

namespace sim {
namespace {

constexpr int MAX_EVENTS = 512;
constexpr int MAX_LINES = IRQ_COUNT + 1;  // the last line is the kernel tick
constexpr unsigned THREAD_LEVEL = 16;

ticks_t g_now = 0;
uint64_t g_seq = 0;
Event* g_heap[MAX_EVENTS];
int g_heap_size = 0;

struct Line {
  IrqHandler handler = nullptr;
  unsigned priority = 15;
  bool enabled = false;
};
Line g_lines[MAX_LINES];
// The pending flags of the lines, one bit each: a dispatch looks at the pending lines only.
constexpr int PENDING_WORDS = (MAX_LINES + 63) / 64;
uint64_t g_pending_mask[PENDING_WORDS];

uint64_t pending_bit(int irq) { return uint64_t{1} << (irq % 64); }

void set_pending(int irq, bool pending) {
  const uint64_t bit = pending_bit(irq);
  if (pending) {
    g_pending_mask[irq / 64] |= bit;
  } else {
    g_pending_mask[irq / 64] &= ~bit;
  }
}
unsigned g_exec_priority = THREAD_LEVEL;
uint32_t g_primask = 0;
unsigned g_basepri = 0;

Pace g_pace = Pace::fast;
ticks_t g_end = 0;
bool g_exit = false;
int g_exit_code = 0;
// Set by SIGTERM or SIGINT: the run ends at the next event as at its end, its output files whole.
volatile sig_atomic_t g_terminated = 0;
void on_termination_signal(int) { g_terminated = 1; }
timespec g_wall_start{};
// Real-time pace: how far the run may fall behind the wall clock before virtual time re-anchors.
constexpr double MAX_LAG_S = 0.05;
bool g_stalled = false;
double g_late_total_s = 0;

struct Watch {
  int fd;
  void (*fn)(void*);
  void* ctx;
  bool (*wants)(void*);
};
constexpr int MAX_WATCHES = 16;
Watch g_watches[MAX_WATCHES];
int g_watch_count = 0;
uint64_t g_events_since_poll = 0;
// In real-time pace, while host input is handled, virtual time follows the wall clock up to here
// (the next due event), so that input is timestamped when it arrives.
ticks_t g_host_time_limit = 0;

bool earlier(const Event* a, const Event* b) { return a->when < b->when || (a->when == b->when && a->seq < b->seq); }

void heap_swap(int i, int j) {
  Event* t = g_heap[i];
  g_heap[i] = g_heap[j];
  g_heap[j] = t;
  g_heap[i]->slot = i;
  g_heap[j]->slot = j;
}

void heap_up(int i) {
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!earlier(g_heap[i], g_heap[parent])) break;
    heap_swap(i, parent);
    i = parent;
  }
}

void heap_down(int i) {
  for (;;) {
    const int l = 2 * i + 1, r = l + 1;
    int m = i;
    if (l < g_heap_size && earlier(g_heap[l], g_heap[m])) m = l;
    if (r < g_heap_size && earlier(g_heap[r], g_heap[m])) m = r;
    if (m == i) return;
    heap_swap(i, m);
    i = m;
  }
}

void heap_remove(int i) {
  g_heap[i]->slot = -1;
  g_heap_size--;
  if (i == g_heap_size) return;
  g_heap[i] = g_heap[g_heap_size];
  g_heap[i]->slot = i;
  heap_up(i);
  heap_down(g_heap[i]->slot);
}

// A pending line: may it interrupt now?
bool line_may_run(const Line& l) {
  if (!l.enabled || g_primask) return false;
  if (g_basepri != 0 && l.priority >= g_basepri) return false;
  return l.priority < g_exec_priority;
}

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec - g_wall_start.tv_sec) + static_cast<double>(t.tv_nsec - g_wall_start.tv_nsec) * 1e-9;
}

void follow_wall_clock();

bool still_watched(const Watch& w) {
  for (int i = 0; i < g_watch_count; i++) {
    if (g_watches[i].fd == w.fd && g_watches[i].fn == w.fn && g_watches[i].ctx == w.ctx) return true;
  }
  return false;
}

// Runs the callbacks of readable host descriptors; waits up to timeout_ms for one (0: just look).
void poll_host(int timeout_ms) {
  if (g_watch_count == 0) {
    if (timeout_ms > 0) {
      timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  // Callbacks may add or remove watches: work from a copy and call only those still watched.
  Watch polled[MAX_WATCHES];
  pollfd fds[MAX_WATCHES];
  int count = 0;
  for (int i = 0; i < g_watch_count; i++) {
    if (g_watches[i].wants != nullptr && !g_watches[i].wants(g_watches[i].ctx)) continue;
    polled[count] = g_watches[i];
    fds[count] = pollfd{polled[count].fd, POLLIN, 0};
    count++;
  }
  const int n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (n <= 0) return;
  follow_wall_clock();
  for (int i = 0; i < count; i++) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && still_watched(polled[i])) polled[i].fn(polled[i].ctx);
  }
}

void follow_wall_clock() {
  if (g_pace != Pace::realtime) return;
  const auto wall = static_cast<ticks_t>(wall_seconds() * static_cast<double>(TICKS_PER_SECOND));
  const ticks_t t = wall < g_host_time_limit ? wall : g_host_time_limit;
  if (t > g_now) g_now = t;
}

// Moves the wall-clock origin later by the given lag: virtual time goes on from where it stands at
// the real-time pace instead of racing to make up for a host stall. One notice per stall: the next
// comes only after the run was ahead of the wall clock again.
void re_anchor(double lag_s) {
  const auto lag_ns = static_cast<long long>(lag_s * 1e9);
  g_wall_start.tv_sec += static_cast<time_t>(lag_ns / 1000000000LL);
  g_wall_start.tv_nsec += static_cast<long>(lag_ns % 1000000000LL);
  if (g_wall_start.tv_nsec >= 1000000000L) {
    g_wall_start.tv_nsec -= 1000000000L;
    g_wall_start.tv_sec += 1;
  }
  g_late_total_s += lag_s;
  if (g_stalled) return;
  g_stalled = true;
  fprintf(stderr, "torvin-sim: the host fell %.0f ms behind real time at %.3f s; virtual time goes on from there (%.3f s late in all)\n",
          lag_s * 1000.0, now_seconds(), g_late_total_s);
}

// Holds the run back until the wall clock catches up with the given virtual time, or until host
// input has armed an earlier event.
void pace_to(ticks_t when) {
  if (g_pace == Pace::fast) {
    if (++g_events_since_poll >= 4096) {
      g_events_since_poll = 0;
      poll_host(0);
    }
    return;
  }
  fflush(stdout);
  g_host_time_limit = when;
  for (;;) {
    const double ahead = static_cast<double>(when) / static_cast<double>(TICKS_PER_SECOND) - wall_seconds();
    if (ahead <= 0) {
      if (-ahead > MAX_LAG_S) re_anchor(-ahead);
      poll_host(0);
      return;
    }
    g_stalled = false;
    poll_host(static_cast<int>(std::ceil(ahead * 1000.0)));
    if (g_heap_size > 0 && g_heap[0]->when < when) return;
  }
}

// Ends the process without static destructors: firmware objects are never destroyed.
[[noreturn]] void end_run() { quit(g_exit ? g_exit_code : end_of_run_exit_code()); }

// Runs the earliest event if it is due no later than the limit.
bool run_next_event(ticks_t limit) {
  if (g_terminated) end_run();
  if (g_heap_size == 0 || g_heap[0]->when > limit) return false;
  Event* ev = g_heap[0];
  if (g_end != 0 && ev->when >= g_end) {
    g_now = g_end;
    end_run();
  }
  pace_to(ev->when);
  if (g_heap[0] != ev) return true;  // host input armed an earlier event: the caller looks again
  heap_remove(0);
  if (ev->when > g_now) g_now = ev->when;
  ev->fn(ev->ctx);
  heartbeat_progress();
  return true;
}

}  // namespace

void quit(int code) {
  console_host_restore_terminal();
  fflush(nullptr);  // every open stream, the models' output files too
  _exit(code);
}

ticks_t now() { return g_now; }
double now_seconds() { return static_cast<double>(g_now) / static_cast<double>(TICKS_PER_SECOND); }

void event_arm(Event& ev, ticks_t when) {
  if (when < g_now) when = g_now;
  ev.when = when;
  ev.seq = g_seq++;
  if (ev.slot >= 0) {
    heap_up(ev.slot);
    heap_down(ev.slot);
    return;
  }
  if (g_heap_size >= MAX_EVENTS) {
    fprintf(stderr, "sim: event heap full\n");
    std::abort();
  }
  ev.slot = g_heap_size;
  g_heap[g_heap_size++] = &ev;
  heap_up(ev.slot);
}

void event_cancel(Event& ev) {
  if (ev.slot >= 0) heap_remove(ev.slot);
}

void irq_attach(int irq, IrqHandler handler) { g_lines[irq].handler = handler; }

void irq_enable(int irq, unsigned priority) {
  g_lines[irq].priority = priority;
  g_lines[irq].enabled = true;
  irq_dispatch();
}

void irq_disable(int irq) { g_lines[irq].enabled = false; }

void irq_pend(int irq) {
  set_pending(irq, true);
  irq_dispatch();
}

void irq_unpend(int irq) { set_pending(irq, false); }
bool irq_pending(int irq) { return (g_pending_mask[irq / 64] & pending_bit(irq)) != 0; }
bool in_isr() { return g_exec_priority != THREAD_LEVEL; }
unsigned current_isr_priority() { return g_exec_priority; }
uint32_t primask() { return g_primask; }

void set_primask(uint32_t v) {
  g_primask = v & 1U;
  if (!g_primask) irq_dispatch();
}

unsigned basepri_level() { return g_basepri; }

void set_basepri_level(unsigned level) {
  const bool lowered = level == 0 || (g_basepri != 0 && level > g_basepri);
  g_basepri = level;
  if (lowered) irq_dispatch();
}

void save_masks(uint32_t& primask, unsigned& basepri) {
  primask = g_primask;
  basepri = g_basepri;
}

void restore_masks(uint32_t primask, unsigned basepri) {
  g_primask = primask;
  g_basepri = basepri;
}

// The runnable pending line of the highest priority (the lowest number first among equals), or -1.
int best_pending_line() {
  int best = -1;
  for (int w = 0; w < PENDING_WORDS; w++) {
    for (uint64_t bits = g_pending_mask[w]; bits != 0; bits &= bits - 1) {
      const int i = w * 64 + __builtin_ctzll(bits);
      if (line_may_run(g_lines[i]) && (best < 0 || g_lines[i].priority < g_lines[best].priority)) best = i;
    }
  }
  return best;
}

void irq_dispatch() {
  for (int best = best_pending_line(); best >= 0; best = best_pending_line()) {
    Line& l = g_lines[best];
    set_pending(best, false);
    const unsigned saved = g_exec_priority;
    g_exec_priority = l.priority;
    if (l.handler != nullptr) l.handler();
    g_exec_priority = saved;
  }
  if (g_exec_priority == THREAD_LEVEL && g_primask == 0 && g_basepri == 0) kernel_preemption_point();
}

void spin_until(ticks_t when) {
  while (g_now < when) {
    if (!run_next_event(when)) {
      if (g_end != 0 && when >= g_end) {
        g_now = g_end;
        end_run();
      }
      pace_to(when);
      if (g_heap_size == 0 || g_heap[0]->when > when) g_now = when;
    }
  }
}

void spin(ticks_t duration) { spin_until(g_now + duration); }

bool advance() {
  if (g_exit || g_terminated) end_run();
  if (run_next_event(~ticks_t{0})) return true;
  // Nothing is scheduled: only outside input can wake the firmware.
  if (g_end != 0) {
    g_now = g_end;
    end_run();
  }
  fflush(stdout);
  g_host_time_limit = ~ticks_t{0};
  poll_host(g_watch_count ? -1 : 1000);
  return true;
}

void request_exit(int code) {
  g_exit = true;
  g_exit_code = code;
}
bool exit_requested() { return g_exit; }
int exit_code() { return g_exit_code; }

void set_pace(Pace pace) {
  signal(SIGTERM, on_termination_signal);
  signal(SIGINT, on_termination_signal);
  g_pace = pace;
  clock_gettime(CLOCK_MONOTONIC, &g_wall_start);
  // Virtual time may not start at zero after a restart: keep the wall clock in step with it.
  const double offset = now_seconds();
  g_wall_start.tv_sec -= static_cast<time_t>(offset);
  g_wall_start.tv_nsec -= static_cast<long>((offset - std::floor(offset)) * 1e9);
  if (g_wall_start.tv_nsec < 0) {
    g_wall_start.tv_nsec += 1000000000L;
    g_wall_start.tv_sec -= 1;
  }
}

void set_start_time(ticks_t when) { g_now = when; }
void set_end_time(ticks_t when) { g_end = when; }
ticks_t end_time() { return g_end; }

void host_watch_fd(int fd, void (*on_readable)(void*), void* ctx, bool (*wants)(void*)) {
  if (g_watch_count >= MAX_WATCHES) {
    fprintf(stderr, "sim: too many host descriptors\n");
    std::abort();
  }
  g_watches[g_watch_count++] = Watch{fd, on_readable, ctx, wants};
}

void host_unwatch_fd(int fd) {
  for (int i = 0; i < g_watch_count; i++) {
    if (g_watches[i].fd == fd) {
      g_watches[i] = g_watches[--g_watch_count];
      return;
    }
  }
}

void seed(uint64_t s) { g_random_state = s * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL; }

double random_gaussian() {
  // Irwin-Hall approximation: cheap, bounded and deterministic.
  double s = 0;
  for (int i = 0; i < 4; i++) s += static_cast<double>(random_u64() >> 11) * (1.0 / 9007199254740992.0);
  return (s - 2.0) * 1.7320508075688772;
}

}  // namespace sim
