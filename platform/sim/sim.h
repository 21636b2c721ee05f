// The simulator core: one virtual clock, timed events, the interrupt controller with PRIMASK and
// BASEPRI, and the run loop. Peripheral models schedule events and raise interrupt lines here; the
// kernel runs threads on top. Everything is single-threaded on the host and deterministic.
#pragma once

#include <cstdint>

namespace sim {

using ticks_t = uint64_t;  // master clock: 72 MHz, the timer clock of the board
constexpr ticks_t TICKS_PER_SECOND = 72000000;
constexpr ticks_t TICKS_PER_KERNEL_TICK = TICKS_PER_SECOND / 5000;
constexpr ticks_t ticks_from_us(uint64_t us) { return us * (TICKS_PER_SECOND / 1000000); }
constexpr ticks_t ticks_from_ms(uint64_t ms) { return ms * (TICKS_PER_SECOND / 1000); }

ticks_t now();
double now_seconds();

// A one-shot timed event. Events at the same time run in the order they were armed.
struct Event {
  void (*fn)(void* ctx) = nullptr;
  void* ctx = nullptr;
  ticks_t when = 0;
  uint64_t seq = 0;
  int slot = -1;  // position in the event heap, -1 when idle
};
void event_arm(Event& ev, ticks_t when);  // re-arming moves it
void event_cancel(Event& ev);
inline bool event_armed(const Event& ev) { return ev.slot >= 0; }

// Interrupt controller. Priorities 0 (highest) to 15. A pending line runs as soon as it is enabled
// and neither PRIMASK nor BASEPRI nor a running handler of equal or higher priority holds it off.
using IrqHandler = void (*)();
void irq_attach(int irq, IrqHandler handler);
void irq_enable(int irq, unsigned priority);
void irq_disable(int irq);
void irq_pend(int irq);
void irq_unpend(int irq);
bool irq_pending(int irq);
bool in_isr();
unsigned current_isr_priority();  // 16 at thread level
uint32_t primask();
void set_primask(uint32_t v);
unsigned basepri_level();  // 0: nothing masked; n: priorities n..15 masked
void set_basepri_level(unsigned level);
// Masks are part of each thread's context: the kernel saves and restores them at a switch.
void save_masks(uint32_t& primask, unsigned& basepri);
void restore_masks(uint32_t primask, unsigned basepri);
// Runs every pending interrupt that may run now (called after anything that can unmask or pend).
void irq_dispatch();

// Lets virtual time pass inside a busy-wait of the running code: events up to the given time run,
// interrupts preempt as the masks allow.
void spin_until(ticks_t when);
void spin(ticks_t duration);

// The idle context: runs events until a thread becomes ready. Returns false when the run is over.
bool advance();
// Ends the process at once with the exit code: output is flushed, the terminal restored, and no
// static destructor runs (firmware objects are never destroyed).
[[noreturn]] void quit(int code);
// Ends the run after the current event with the given process exit code.
void request_exit(int code);
bool exit_requested();
int exit_code();

// Reboot: the processor is reset. The host process is started again with fresh static state.
[[noreturn]] void processor_reset(const char* cause);

enum class Pace {
  fast,
  realtime
};
void set_pace(Pace pace);
void set_start_time(ticks_t when);  // virtual time carried over a processor reset
void set_end_time(ticks_t when);    // 0: run forever
ticks_t end_time();
// Exit code when the run reaches its end time: provided by the host program (it tells a fatal
// state of the board from a normal end).
int end_of_run_exit_code();
// Marks progress for the stall detector (a thread that never blocks stops all progress).
void heartbeat_progress();

// Host file descriptors polled by the run loop (console input, CAN endpoints). The callback runs in
// the idle context when the descriptor is readable. With a `wants` function, the descriptor is
// polled only while it returns true (back-pressure: unread input stays with the host's sender).
void host_watch_fd(int fd, void (*on_readable)(void* ctx), void* ctx, bool (*wants)(void* ctx) = nullptr);
void host_unwatch_fd(int fd);

// Deterministic pseudo-random numbers for models (xorshift), seeded from --seed. Inline: the ADC
// model draws several per PWM period.
void seed(uint64_t s);
inline uint64_t g_random_state = 0x9E3779B97F4A7C15ULL;
inline uint64_t random_u64() {
  uint64_t r = g_random_state;
  r ^= r << 13;
  r ^= r >> 7;
  r ^= r << 17;
  g_random_state = r;
  return r;
}
double random_gaussian();

}  // namespace sim
