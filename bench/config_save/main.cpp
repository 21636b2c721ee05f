// What a parameter save and erase cost the running board, in virtual time on the simulated board
// (page erase 20 ms and half-word 52 us, the data sheet's typical figures): how long they take,
// the longest time every interrupt stays masked, what the motor clock (the node's time base) loses
// meanwhile, and how many frames of a steady CAN stream the receive path loses while a save runs. Fast pace; the node thread is not
// started, so every frame the receive interrupt takes stays in its ring queue and can be counted.
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "board/board.h"
#include "board_sim.h"
#include "can_bus.h"
#include "flash_sim.h"
#include "in_firmware.h"
#include "kernel_sim.h"
#include "motor/motor.h"
#include "motor/realtime/timer.h"
#include "node/can_interrupt/can_interrupt.h"
#include "node/init_can.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace {

// A spare interrupt line at the motor's priority, pended every 10 us: the longest wait until its
// handler runs is the longest time the interrupts were masked.
constexpr int PROBE_IRQ = 0;
constexpr sim::ticks_t PROBE_PERIOD = sim::ticks_from_us(10);
sim::Event g_probe_event;
sim::ticks_t g_probe_pended_at = 0;
sim::ticks_t g_longest_masked = 0;

void probe_handler() {
  const sim::ticks_t waited = sim::now() - g_probe_pended_at;
  if (waited > g_longest_masked) g_longest_masked = waited;
}

void probe_tick(void*) {
  if (!sim::irq_pending(PROBE_IRQ)) {
    g_probe_pended_at = sim::now();
    sim::irq_pend(PROBE_IRQ);
  }
  sim::event_arm(g_probe_event, sim::now() + PROBE_PERIOD);
}

// A node on the bus sending one single-frame message after another at a fixed rate.
class Stream final : public sim::can::Participant {
 public:
  Stream() {
    sim::can::attach(0, *this);
    event_.fn = [](void* self) { static_cast<Stream*>(self)->due(); };
    event_.ctx = this;
  }
  void start(unsigned frames_per_second) {
    period_ = sim::TICKS_PER_SECOND / frames_per_second;
    sim::event_arm(event_, sim::now() + period_);
  }
  void stop() { sim::event_cancel(event_); }
  bool offer(sim::can::Frame& f) override {
    if (!waiting_) return false;
    f = sim::can::Frame{};
    f.id = 0x107D5564U;  // a heartbeat of node 100
    f.size = 8;
    return true;
  }
  void transmitted() override {
    waiting_ = false;
    sent++;
  }
  void receive(const sim::can::Frame&) override {}
  unsigned sent = 0;

 private:
  void due() {
    waiting_ = true;
    sim::can::kick(0);
    sim::event_arm(event_, sim::now() + period_);
  }
  sim::Event event_;
  sim::ticks_t period_ = 0;
  bool waiting_ = false;
};

double ms(sim::ticks_t t) { return static_cast<double>(t) * 1000.0 / static_cast<double>(sim::TICKS_PER_SECOND); }

struct Cost {
  sim::ticks_t duration;
  sim::ticks_t longest_masked;
  double motor_clock_lost_ms;
  uint64_t flash_operations;
  int result;
};

Cost measure(int (*operation)()) {
  g_longest_masked = 0;
  const sim::ticks_t t0 = sim::now();
  const uint64_t m0 = motor_timer_hnsec();
  const uint64_t ops0 = sim::flash_operation_count();
  Cost c{};
  c.result = operation();
  const sim::ticks_t elapsed = sim::now() - t0;
  c.duration = elapsed;
  c.longest_masked = g_longest_masked;
  c.motor_clock_lost_ms = ms(elapsed) - static_cast<double>(motor_timer_hnsec() - m0) / 10000.0;
  c.flash_operations = sim::flash_operation_count() - ops0;
  return c;
}

// After the firmware's own log lines of the operation are out on the console.
void report(const char* what, const Cost& c) {
  sim::spin(sim::ticks_from_ms(20));
  std::printf("%-50s %5.2f ms, interrupts masked at most %5.2f ms, motor clock lost %5.2f ms, %3llu flash operations%s\n", what,
              ms(c.duration), ms(c.longest_masked), c.motor_clock_lost_ms, static_cast<unsigned long long>(c.flash_operations),
              c.result == 0 ? "" : " (FAILED)");
}

int change_and_save() {
  configSet("mot_num_poles", configGet("mot_num_poles") == 14 ? 28 : 14);
  return configSave();
}

// Frames of a steady stream that reach the receive queue while a save runs, against those sent.
void measure_reception(Stream& stream, unsigned frames_per_second) {
  chSysLock();
  can_interrupt::fifo_queues[0].reset();
  chSysUnlock();
  stream.sent = 0;
  stream.start(frames_per_second);
  const Cost c = measure(change_and_save);
  stream.stop();
  sim::spin(sim::ticks_from_ms(20));  // the frame on the wire lands, the log lines are out
  const int queued = can_interrupt::fifo_queues[0].length;
  std::printf("  %5u frames/s during a %.1f ms save: %3u sent, %3d received, %3d lost\n", frames_per_second, ms(c.duration), stream.sent,
              queued, static_cast<int>(stream.sent) - queued);
}

[[noreturn]] int run() {
  auto watchdog = board::init(10000);
  chThdSetPriority(LOWPRIO);
  if (motor_init(board::get_current_shunt_resistance()) < 0) std::printf("motor init failed\n");
  motor_confirm_initialization();
  sim::irq_attach(PROBE_IRQ, probe_handler);
  sim::irq_enable(PROBE_IRQ, 0);
  g_probe_event.fn = probe_tick;
  sim::event_arm(g_probe_event, sim::now() + PROBE_PERIOD);
  sim::spin(sim::ticks_from_ms(100));
  watchdog.reset();

  report("first save (both copies erased, nothing to erase)", measure(change_and_save));
  // The motor clock loses a count period (16.384 ms) when two of its overflows fall into one
  // masked page erase: it depends on the phase, so the saves start at spread-out instants.
  constexpr int SAVES = 16;
  int saves_losing_time = 0;
  for (int i = 0; i < SAVES; i++) {
    sim::spin(sim::ticks_from_us(1000 + 1700 * i));
    const Cost c = measure(change_and_save);
    if (i == 0) report("save over two valid copies", c);
    saves_losing_time += c.motor_clock_lost_ms > 1.0;
  }
  sim::spin(sim::ticks_from_ms(20));
  std::printf("the motor clock lost one count period in %d of %d saves over two valid copies\n", saves_losing_time, SAVES);
  watchdog.reset();
  report("erase of both copies", measure(configErase));
  watchdog.reset();

  init_can_controllers();
  enable_interrupt_handlers();
  static Stream stream;
  measure(change_and_save);  // both copies valid again
  sim::spin(sim::ticks_from_ms(20));
  std::printf("CAN reception while a save runs (hardware FIFO of 3 frames, receive queue of %d):\n", can_interrupt::QUEUE_DEPTH);
  for (unsigned rate : {100U, 500U, 1000U}) {
    watchdog.reset();
    measure_reception(stream, rate);
  }
  bench::finish();
}

}  // namespace

int main() { bench::run_in_firmware(run); }
