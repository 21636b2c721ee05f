// The transport arena under the floods of careless and hostile peers (tests/support/floods.h):
// its use before, the worst during each flood (all of it, and reception alone, without the
// transmit queues), and how long after the flood it is back at its baseline. Runs the node on the
// simulated board with the floods sent by a participant on bus 0, fast pace.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "floods.h"
#include "board/board.h"
#include "board/transport_heap.h"
#include "board_sim.h"
#include "can_bus.h"
#include "console_host.h"
#include "flash_sim.h"
#include "in_firmware.h"
#include "kernel_sim.h"
#include "motor/realtime/timer.h"
#include "node/state/state.h"
#include "node/uavcan_thread.h"
#include "o1heap.h"
#include "platform/kernel.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace {

// Sends queued frames as fast as the bus takes them; ignores what it hears.
class Sender final : public sim::can::Participant {
 public:
  Sender() { sim::can::attach(0, *this); }
  void send(const sim::can::Frame& f) {
    out_.push_back(f);
    sim::can::kick(0);
  }
  bool busy() const { return !out_.empty(); }
  bool offer(sim::can::Frame& f) override {
    if (out_.empty()) return false;
    f = out_.front();
    return true;
  }
  void transmitted() override { out_.erase(out_.begin()); }
  void receive(const sim::can::Frame&) override {}

 private:
  std::vector<sim::can::Frame> out_;
};

os::watchdog::Timer* g_watchdog = nullptr;

void wait_ms(uint32_t ms) {
  chThdSleep(MS2ST(ms));
  g_watchdog->reset();
}

size_t allocated() { return o1heapGetDiagnostics(board::transport_heap()).allocated; }

size_t queued_frames() { return node::state::state.queues[0].size + node::state::state.queues[1].size; }

void measure(Sender& sender, const floods::Flood& flood) {
  wait_ms(2500);
  const size_t baseline = allocated();
  size_t peak = baseline;
  size_t reception_peak = 0;
  for (const floods::Step& step : flood.steps) {
    for (const sim::can::Frame& f : step.frames) sender.send(f);
    for (uint32_t ms = 0; ms < step.wait_ms || sender.busy(); ms++) {
      wait_ms(1);
      const size_t now = allocated();
      peak = std::max(peak, now);
      reception_peak = std::max(reception_peak, now - queued_frames() * floods::queued_frame_bytes() - baseline);
    }
  }
  uint32_t back_after_ms = 0;
  while (allocated() != baseline && back_after_ms < 10000) {
    wait_ms(10);
    back_after_ms += 10;
  }
  std::printf(
      "%s:\n  arena baseline %zu bytes, worst %zu bytes (reception alone: %zu bytes),"
      " back at baseline %u ms after the flood\n",
      flood.name, baseline, peak, reception_peak, back_after_ms);
}

[[noreturn]] int run() {
  console_host_set_sink([](uint8_t) {});  // the firmware's console lines are not figures
  auto watchdog = board::init(10000);
  g_watchdog = &watchdog;
  chThdSetPriority(LOWPRIO);
  motor_timer_init();  // the node's clock
  configSet("uavcan.node.id", floods::NODE);
  configSet("uavcan.sub.readiness.id", floods::READINESS);
  configSet("uavcan.sub.setpoint.id", floods::SETPOINT);
  const O1HeapDiagnostics d = o1heapGetDiagnostics(board::transport_heap());
  std::printf("arena capacity %zu bytes (host objects: 64-bit pointers)\n", d.capacity);
  Sender sender;
  uavcan_node_1_0::init();
  wait_ms(100);
  for (const floods::Flood& flood : floods::all()) measure(sender, flood);
  std::printf("allocations refused by the heap: %llu\n",
              static_cast<unsigned long long>(o1heapGetDiagnostics(board::transport_heap()).oom_count));
  bench::finish();
}

}  // namespace

int main() { bench::run_in_firmware(run); }
