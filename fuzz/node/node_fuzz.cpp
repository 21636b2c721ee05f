// The whole node under random bus traffic: frames from many sources, of every transfer kind, with
// any priority, toggle, start and end bits, transfer ID and length, on either interface, go through
// the receive interrupt's queue, the transport and the handlers, with the node's passes and virtual
// time advancing in between; some inputs are transfers handed to a handler directly (the transport
// would rarely let random multi-frame payloads through their CRC), and the motor turns or rests.
// After the input the sources fall silent for longer than every transfer-ID timeout: the arena must
// then be back at its baseline, the heap consistent, and the node must still answer GetInfo. Any
// assertion of the firmware is a finding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/transport_heap.h"
#include "board_fake.h"
#include "check.h"
#include "console_fake.h"
#include "node/can_interrupt/can_interrupt.h"
#include "node/init_can.h"
#include "node/loops/loop.h"
#include "node/register_values/register_values.h"
#include "node/state/state.h"
#include "node/time.h"
#include "o1heap.h"
#include "print_can_error.h"
#include "region_storage.h"
#include "store_boot.h"
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_FLOAT("fuzz.gain", 0.5, -1e6, 1e6);  // a float register for the Access conversions

namespace {

using fuzz::check;
namespace bf = fuzz::board_fake;

constexpr uint8_t NODE = 42, CLIENT = 100;
constexpr uint16_t READINESS = 100, SETPOINT = 101, NOTE = 102;
constexpr uint16_t MESSAGE_SUBJECTS[] = {READINESS, SETPOINT, NOTE, 7509, 8166};
constexpr uint16_t SERVICES[] = {430, 435, 384, 385, 123};
constexpr uint64_t QUIET_USEC = 3'000'000;  // longer than every transfer-ID timeout of the node

fuzz::RegionStorage g_region;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0U; }
  size_t take(uint8_t* out, size_t n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    if (n > 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void boot() {
  bf::reset();
  fuzz::console_clear();
  fuzz::reboot_store();
  g_region.reset(nullptr, 0);
  check(os::config::init(&g_region) >= 0, "the store starts");
  check(configSet("uavcan.node.id", NODE) == 0 && configSet("uavcan.sub.readiness.id", READINESS) == 0 &&
            configSet("uavcan.sub.setpoint.id", SETPOINT) == 0 && configSet("uavcan.sub.note_response.id", NOTE) == 0 &&
            configSet("uavcan.pub.feedback.id", 110) == 0 && configSet("uavcan.pub.status.id", 111) == 0 &&
            configSet("id_in_esc_group", 0) == 0,
        "the node's settings are taken");
  node::state::state = node::state::State{};
  for (auto& queue : can_interrupt::fifo_queues) queue.reset();
  for (Loop& loop : node::loops::loops) loop.next_execution_at = 0;
  check(board::transport_heap_init(), "the heap starts");
  init_canard();
}

// One pass of the node thread's loop.
void pass() {
  print_can_error_if_exists();
  const CanardMicrosecond now = get_monotonic_microseconds();
  for (Loop& loop : node::loops::loops) {
    if (!loop.is_time_to_execute(now)) continue;
    loop.handler(node::state::state);
    loop.increment_next_execution();
  }
  bf::advance_usec(200);
}

uint32_t can_id(Input& in) {
  const uint8_t selector = in.byte();
  const uint32_t priority = static_cast<uint32_t>(in.byte() & 7U) << 26U;
  const uint32_t source = in.byte() & 0x7FU;
  switch (selector % 4U) {
    case 0: {  // a message, sometimes anonymous
      const uint16_t subject = MESSAGE_SUBJECTS[(selector >> 2U) % std::size(MESSAGE_SUBJECTS)];
      return priority | (3U << 21U) | (uint32_t{subject} << 8U) | ((selector & 0x80U) != 0U ? 1U << 24U : 0U) | source;
    }
    case 1:
    case 2: {  // a request or a response, mostly for this node
      const uint16_t service = SERVICES[(selector >> 2U) % std::size(SERVICES)];
      const uint32_t destination = (selector & 0x80U) != 0U ? in.byte() & 0x7FU : NODE;
      return priority | (1U << 25U) | (selector % 4U == 2U ? 1U << 24U : 0U) | (uint32_t{service} << 14U) |
             (destination << 7U) | source;
    }
    default:  // any identifier
      return ((uint32_t{in.byte()} << 24U) | (uint32_t{in.byte()} << 16U) | (uint32_t{in.byte()} << 8U) | in.byte()) & 0x1FFFFFFFU;
  }
}

void receive_frame(Input& in, uint8_t op) {
  bf::Frame f{can_id(in), 0, {}};
  f.size = static_cast<uint8_t>(in.take(f.data, (op >> 4U) % 9U));
  const unsigned iface = op & 8U ? 1U : 0U;
  bf::rx(iface).push_back(f);
  can_interrupt::receive_and_queue_for_processing(static_cast<uint8_t>(iface));
}

// A transfer handed to the handler of one of the node's subscriptions, as reception would.
void deliver_transfer(Input& in) {
  auto [begin, end] = get_subscription_iterators();
  AnySubscription& port = begin[in.byte() % static_cast<size_t>(end - begin)];
  std::vector<uint8_t> payload(port.subscription.extent);
  const size_t wanted = (static_cast<size_t>(in.byte()) << 2U) | (in.byte() & 3U);
  payload.resize(in.take(payload.data(), wanted < payload.size() ? wanted : payload.size()));
  CanardRxTransfer transfer{};
  transfer.metadata = {static_cast<CanardPriority>(in.byte() & 7U), port.transfer_kind, port.subscription.port_id,
                       static_cast<CanardNodeID>(in.byte() & 0x7FU), static_cast<CanardTransferID>(in.byte() & 31U)};
  transfer.timestamp_usec = get_monotonic_microseconds();
  transfer.payload_size = payload.size();
  transfer.payload = payload.empty() ? nullptr : payload.data();
  auto* handler = static_cast<IHandler*>(port.subscription.user_reference);
  if (handler != nullptr) (*handler)(node::state::state, &transfer);
}

// True when a GetInfo request of the client is answered with a whole, valid response.
bool answers_get_info() {
  bf::outbox().clear();
  bf::Frame request{(4U << 26U) | (1U << 25U) | (1U << 24U) | (430U << 14U) | (uint32_t{NODE} << 7U) | CLIENT, 1, {0xE0}};
  bf::rx(0).push_back(request);
  can_interrupt::receive_and_queue_for_processing(0);
  for (int i = 0; i < 5; i++) pass();
  CanardInstance peer = canardInit([](CanardInstance*, size_t n) { return std::malloc(n); }, [](CanardInstance*, void* p) { std::free(p); });
  peer.node_id = CLIENT;
  CanardRxSubscription sub{};
  check(canardRxSubscribe(&peer, CanardTransferKindResponse, 430, 512, 2'000'000, &sub) == 1, "the client subscribes");
  bool answered = false;
  for (const bf::Frame& f : bf::outbox()) {
    const CanardFrame frame{f.id, f.size, f.data};
    CanardRxTransfer transfer{};
    if (canardRxAccept(&peer, bf::now_usec(), &frame, 0, &transfer, nullptr) == 1) {
      answered = answered || transfer.payload_size > 20;
      std::free(transfer.payload);
    }
  }
  (void)canardRxUnsubscribe(&peer, CanardTransferKindResponse, 430);
  return answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot();
  for (int i = 0; i < 3; i++) pass();
  const size_t baseline = o1heapGetDiagnostics(board::transport_heap()).allocated;
  Input in(data, size);
  while (!in.empty()) {
    const uint8_t op = in.byte();
    switch (op & 7U) {
      case 0:
      case 1:
      case 2:
        receive_frame(in, op);
        break;
      case 3:
        bf::advance_usec(static_cast<uint64_t>(in.byte()) << (in.byte() % 16U));
        break;
      case 4:
      case 5:
        pass();
        break;
      case 6:
        deliver_transfer(in);
        break;
      default:
        bf::set_motor_turning((op & 8U) != 0U);
        break;
    }
    check(o1heapDoInvariantsHold(board::transport_heap()), "the heap stays consistent");
  }
  for (uint64_t quiet = 0; quiet < QUIET_USEC; quiet += 10'000) {
    pass();
    bf::advance_usec(10'000);
  }
  check(node::state::state.queues[0].size == 0 && node::state::state.queues[1].size == 0, "every frame left the queues");
  check(o1heapGetDiagnostics(board::transport_heap()).allocated == baseline, "the arena is back at its baseline");
  check(answers_get_info(), "the node still answers GetInfo");
  return 0;
}
