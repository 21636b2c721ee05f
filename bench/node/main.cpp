// The node's setpoint path in virtual time: how long from the end of a setpoint's last CAN frame
// until the motor control takes the new duty cycle and until the PWM stage applies it, and the
// highest setpoint rate the node answers in full (one feedback per setpoint, no frame lost).
// Runs the firmware's start-up, the simulated motor and a peer on the simulated bus, fast pace.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board_sim.h"
#include "can_bus.h"
#include "canard.h"
#include "dsdl/codec.h"
#include "flash_sim.h"
#include "in_firmware.h"
#include "kernel_sim.h"
#include "motor/motor.h"
#include "motor_io_sim.h"
#include "node/uavcan_thread.h"
#include "platform/can_hal.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace {

constexpr CanardPortID READINESS = 100, SETPOINT = 101, FEEDBACK = 110;
constexpr CanardNodeID NODE = 42, PEER = 100;

// The peer: sends transfers frame by frame and counts the node's feedback messages.
class Peer final : public sim::can::Participant {
 public:
  Peer() {
    ins_ = canardInit([](CanardInstance*, size_t n) { return std::malloc(n); }, [](CanardInstance*, void* p) { std::free(p); });
    ins_.node_id = PEER;
    queue_ = canardTxInit(100000, CANARD_MTU_CAN_CLASSIC);
    canardRxSubscribe(&ins_, CanardTransferKindMessage, FEEDBACK, 64, 2000000, &feedback_);
    sim::can::attach(0, *this);
  }
  void publish(CanardPortID port, const std::vector<uint8_t>& payload) {
    const CanardTransferMetadata m{CanardPriorityHigh, CanardTransferKindMessage, port, CANARD_NODE_ID_UNSET, tid_[port % 2]++};
    canardTxPush(&queue_, &ins_, ~0ULL, &m, payload.size(), payload.data());
    sim::can::kick(0);
  }
  bool idle() const { return canardTxPeek(&queue_) == nullptr; }
  bool offer(sim::can::Frame& f) override {
    const CanardTxQueueItem* item = canardTxPeek(&queue_);
    if (item == nullptr) return false;
    f = sim::can::Frame{};
    f.id = item->frame.extended_can_id;
    f.size = static_cast<uint8_t>(item->frame.payload_size);
    std::memcpy(f.data, item->frame.payload, f.size);
    return true;
  }
  void transmitted() override {
    const CanardTxQueueItem* item = canardTxPeek(&queue_);
    last_tail_ = static_cast<const uint8_t*>(item->frame.payload)[item->frame.payload_size - 1];
    std::free(canardTxPop(&queue_, item));
    if (last_tail_ & 0x40U) last_end_of_transfer = sim::now();
  }
  void receive(const sim::can::Frame& f) override {
    const CanardFrame frame{f.id, f.size, f.data};
    CanardRxTransfer t{};
    if (canardRxAccept(&ins_, sim::now() / 72, &frame, 0, &t, nullptr) == 1) {
      feedbacks++;
      std::free(t.payload);
    }
  }
  sim::ticks_t last_end_of_transfer = 0;
  uint64_t feedbacks = 0;

 private:
  CanardInstance ins_{};
  CanardTxQueue queue_{};
  CanardRxSubscription feedback_{};
  CanardTransferID tid_[2] = {0, 0};
  uint8_t last_tail_ = 0;
};

std::vector<uint8_t> setpoint(float duty, size_t elements) {
  std::vector<uint8_t> p;
  for (size_t i = 0; i < elements; i++) {
    const uint16_t h = i == 0 ? dsdl::float16_from_float(duty) : 0;
    p.push_back(static_cast<uint8_t>(h));
    p.push_back(static_cast<uint8_t>(h >> 8));
  }
  return p;
}

void configure() {
  configSet("uavcan.node.id", NODE);
  configSet("uavcan.sub.readiness.id", READINESS);
  configSet("uavcan.sub.setpoint.id", SETPOINT);
  configSet("uavcan.pub.feedback.id", FEEDBACK);
  configSet("id_in_esc_group", 0);
  configSet("control_mode_rpm", 0);
  configSet("ttl_milliseconds", 1000);
}

// The duty cycle the PWM stage applies to the phase it drives, from its compare value.
int applied_compare() {
  int best = -1;
  for (int p = 0; p < 3; p++) {
    const sim::motor_io::PhaseDrive d = sim::motor_io::phase_drive(p);
    if (d.outputs_enabled && d.mode != PwmMode::frozen && d.compare > best) best = d.compare;
  }
  return best;
}

os::watchdog::Timer* g_watchdog = nullptr;

// Lets virtual time pass; the bench runs below every firmware thread, so they preempt it.
void spin_ms(double ms) {
  sim::spin(static_cast<sim::ticks_t>(ms * 72000.0));
  g_watchdog->reset();
}

void measure_latency(Peer& peer) {
  constexpr int STEPS = 40;
  double control_sum = 0, control_max = 0, pwm_sum = 0, pwm_max = 0;
  int pwm_seen = 0;
  for (int k = 0; k < STEPS; k++) {
    const float duty = k % 2 == 0 ? 0.45F : 0.35F;
    const float before = motor_get_duty_cycle();
    const int compare_before = applied_compare();
    peer.publish(SETPOINT, setpoint(duty, 31));
    while (!peer.idle()) sim::spin(72);
    const sim::ticks_t t0 = peer.last_end_of_transfer;
    sim::ticks_t t_control = 0, t_pwm = 0;
    while (sim::now() - t0 < sim::ticks_from_ms(30) && (t_control == 0 || t_pwm == 0)) {
      sim::spin(72);  // 1 us
      if (t_control == 0 && motor_get_duty_cycle() != before) t_control = sim::now();
      if (t_control != 0 && t_pwm == 0 && applied_compare() != compare_before) t_pwm = sim::now();
    }
    const double control_us = t_control ? static_cast<double>(t_control - t0) / 72.0 : 0;
    control_sum += control_us;
    if (control_us > control_max) control_max = control_us;
    if (t_pwm) {
      const double pwm_us = static_cast<double>(t_pwm - t0) / 72.0;
      pwm_sum += pwm_us;
      pwm_seen++;
      if (pwm_us > pwm_max) pwm_max = pwm_us;
    }
    spin_ms(7.3);  // not in step with the node's loop
  }
  std::fprintf(stdout, "setpoint frame end -> motor control duty cycle: mean %.0f us, max %.0f us (%d steps)\n", control_sum / STEPS,
               control_max, STEPS);
  std::fprintf(stdout, "setpoint frame end -> PWM compare changed:      mean %.0f us, max %.0f us (%d of %d steps)\n",
               pwm_seen ? pwm_sum / pwm_seen : 0.0, pwm_max, pwm_seen, STEPS);
}

void measure_rates(Peer& peer, size_t elements) {
  const unsigned frames = static_cast<unsigned>((elements * 2 + 2 + 6) / 7);
  unsigned best = 0;
  for (unsigned rate : {50U, 100U, 200U, 400U, 600U, 700U, 800U, 1000U, 2000U, 3000U, 4000U, 5000U, 6000U, 7000U, 8000U}) {
    while (!peer.idle()) spin_ms(1);
    spin_ms(100);  // the answers of the previous run are in
    const uint64_t feedback_before = peer.feedbacks;
    const unsigned count = rate / 2;  // half a second
    const sim::ticks_t period = sim::TICKS_PER_SECOND / rate;
    const sim::ticks_t start = sim::now();
    for (unsigned i = 0; i < count; i++) {
      peer.publish(SETPOINT, setpoint(0.4F, elements));
      sim::spin_until(start + (i + 1) * period);
    }
    spin_ms(50);
    const uint64_t answered = peer.feedbacks - feedback_before;
    const CanRxFifoStatus fifo = can_hal_read_rx_fifo_status(0);
    const bool kept_up = answered >= count && (fifo.rf0r & (1U << 4)) == 0;
    // The node's 1 Hz feedback falls into some of these half-second runs: one message more.
    std::fprintf(stdout, "  %5u setpoints/s, %2u frames each: %4llu feedback messages for %4u setpoints%s\n", rate, frames,
                 static_cast<unsigned long long>(answered), count,
                 kept_up ? "" : "  <- not all answered within 50 ms: the node or the bus fell behind");
    if (!kept_up) break;
    best = rate;
  }
  std::fprintf(stdout, "highest setpoint rate kept up with (%zu-element vector): %u per second\n", elements, best);
}

[[noreturn]] int run() {
  auto watchdog = board::init(10000);
  g_watchdog = &watchdog;
  chThdSetPriority(LOWPRIO);
  configure();
  if (motor_init(board::get_current_shunt_resistance()) < 0) std::fprintf(stdout, "motor init failed\n");
  motor_confirm_initialization();
  Peer peer;
  uavcan_node_1_0::init();
  spin_ms(100);
  peer.publish(READINESS, {3});
  const sim::ticks_t spinup = sim::now();
  while (sim::now() - spinup < sim::ticks_from_ms(3000)) {
    peer.publish(SETPOINT, setpoint(0.4F, 31));
    spin_ms(10);
  }
  std::fprintf(stdout, "motor at %u RPM, duty cycle %.2f\n", motor_get_rpm(), static_cast<double>(motor_get_duty_cycle()));
  measure_latency(peer);
  measure_rates(peer, 31);
  measure_rates(peer, 1);
  bench::finish();
}

}  // namespace

int main() { bench::run_in_firmware(run); }
