// The whole node under random bus traffic: frames from many sources, of every transfer kind, with
// any priority, toggle, start and end bits, transfer ID and length, on either interface, go through
// the receive interrupt's queue, the transport and the handlers, with the node's passes and virtual
// time advancing in between; some inputs are transfers handed to a handler directly (the transport
// would rarely let random multi-frame payloads through their CRC), and the motor turns or rests.
// With the first byte's top bit set the node starts without an ID: the frames of the input are then
// what the controllers hold while it polls for its plug-and-play allocation, and an allocator's
// answer follows them. After the input the sources fall silent for longer than every transfer-ID timeout: the arena must
// then be back at its baseline, the heap consistent, and the node must still answer GetInfo. Any
// assertion of the firmware is a finding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/transport_heap.h"
#include "board/unique_id.h"
#include "board_fake.h"
#include "check.h"
#include "console_fake.h"
#include "node/can_interrupt/can_interrupt.h"
#include "node/init_can.h"
#include "node/loops/loop.h"
#include "node/pnp.h"
#include "node/register_values/register_values.h"
#include "node/state/state.h"
#include "node/time.h"
#include "o1heap.h"
#include "print_can_error.h"
#include "region_storage.h"
#include "store_boot.h"
#include "hashing/crc64.h"
#include "uavcan/pnp/NodeIDAllocationData_1_0.h"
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

void boot(bool with_id) {
  bf::reset();
  fuzz::console_clear();
  fuzz::reboot_store();
  g_region.reset(nullptr, 0);
  check(os::config::init(&g_region) >= 0, "the store starts");
  check(configSet("uavcan.node.id", with_id ? NODE : CANARD_NODE_ID_UNSET) == 0 && configSet("uavcan.sub.readiness.id", READINESS) == 0 &&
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
      return priority | (1U << 25U) | (selector % 4U == 2U ? 1U << 24U : 0U) | (uint32_t{service} << 14U) | (destination << 7U) | source;
    }
    default:  // any identifier
      return ((uint32_t{in.byte()} << 24U) | (uint32_t{in.byte()} << 16U) | (uint32_t{in.byte()} << 8U) | in.byte()) & 0x1FFFFFFFU;
  }
}

// A frame into a controller; with the interrupts on, the receive interrupt queues it at once.
void receive_frame(Input& in, uint8_t op, bool interrupts) {
  bf::Frame f{can_id(in), 0, {}};
  f.size = static_cast<uint8_t>(in.take(f.data, (op >> 4U) % 9U));
  const unsigned iface = op & 8U ? 1U : 0U;
  bf::rx(iface).push_back(f);
  if (interrupts) can_interrupt::receive_and_queue_for_processing(static_cast<uint8_t>(iface));
}

// An allocator's answer (node 10) to this board's request, allocating `id`.
void queue_allocation(uint8_t id) {
  const board::UniqueID uid = board::read_unique_id();
  CRC64 crc;
  crc.update(uid.data(), uid.size());
  uavcan_pnp_NodeIDAllocationData_1_0 msg{};
  msg.unique_id_hash = crc.get() & ((uint64_t{1} << 48) - 1U);
  msg.allocated_node_id.count = 1;
  msg.allocated_node_id.elements[0].value = id;
  uint8_t buffer[uavcan_pnp_NodeIDAllocationData_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  size_t size = sizeof buffer;
  check(uavcan_pnp_NodeIDAllocationData_1_0_serialize_(&msg, buffer, &size) == 0, "the answer serializes");
  CanardInstance allocator =
      canardInit([](CanardInstance*, size_t n) { return std::malloc(n); }, [](CanardInstance*, void* p) { std::free(p); });
  allocator.node_id = 10;
  CanardTxQueue queue = canardTxInit(10, CANARD_MTU_CAN_CLASSIC);
  const CanardTransferMetadata meta{CanardPriorityNominal, CanardTransferKindMessage, 8166, CANARD_NODE_ID_UNSET, 0};
  check(canardTxPush(&queue, &allocator, 0, &meta, size, buffer) > 0, "the answer is queued");
  while (const CanardTxQueueItem* item = canardTxPeek(&queue)) {
    bf::Frame f{item->frame.extended_can_id, static_cast<uint8_t>(item->frame.payload_size), {}};
    std::memcpy(f.data, item->frame.payload, f.size);
    bf::rx(0).push_back(f);
    std::free(canardTxPop(&queue, item));
  }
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
  const uint32_t node = node::state::state.canard.node_id;
  bf::Frame request{(4U << 26U) | (1U << 25U) | (1U << 24U) | (430U << 14U) | (node << 7U) | CLIENT, 1, {0xE0}};
  bf::rx(0).push_back(request);
  can_interrupt::receive_and_queue_for_processing(0);
  for (int i = 0; i < 5; i++) pass();
  CanardInstance peer =
      canardInit([](CanardInstance*, size_t n) { return std::malloc(n); }, [](CanardInstance*, void* p) { std::free(p); });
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

// Passes while no frame arrives for longer than every transfer-ID timeout.
void fall_silent() {
  for (uint64_t quiet = 0; quiet < QUIET_USEC; quiet += 10'000) {
    pass();
    bf::advance_usec(10'000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool allocating = size > 0 && (data[0] & 0x80U) != 0U;
  boot(!allocating);
  Input in(data, size);
  if (allocating) {
    while (!in.empty()) receive_frame(in, in.byte(), false);
    queue_allocation(NODE);
    node::pnp::plug_and_play_loop(node::state::state);
    check(!node::state::state.plug_and_play.anonymous && node::state::state.canard.node_id <= CANARD_NODE_ID_MAX,
          "the allocation ends with a node ID");
    bf::rx(0).clear();
    bf::rx(1).clear();
    fall_silent();  // what the allocation phase received is released too
  }
  for (int i = 0; i < 3; i++) pass();
  const size_t baseline = o1heapGetDiagnostics(board::transport_heap()).allocated;
  while (!in.empty()) {
    const uint8_t op = in.byte();
    switch (op & 7U) {
      case 0:
      case 1:
      case 2:
        receive_frame(in, op, true);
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
  fall_silent();
  check(node::state::state.queues[0].size == 0 && node::state::state.queues[1].size == 0, "every frame left the queues");
  check(o1heapGetDiagnostics(board::transport_heap()).allocated == baseline, "the arena is back at its baseline");
  check(answers_get_info(), "the node still answers GetInfo");
  return 0;
}
