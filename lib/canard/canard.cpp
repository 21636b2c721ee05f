#include "canard.h"

#include <cstring>

namespace {

// Identifier layout (29 bits): priority 28..26, service flag 25, then for messages the anonymous
// flag 24, reserved 23 (0), two bits sent as 1 (22..21), subject ID 20..8, reserved 7 (0); for
// services the request flag 24, reserved 23 (0), service ID 22..14, destination 13..7.
// Source node ID 6..0 in both.
constexpr uint32_t kCanIdMask = (1UL << 29U) - 1U;
constexpr uint32_t kOffsetPriority = 26U;
constexpr uint32_t kFlagService = 1UL << 25U;
constexpr uint32_t kFlagAnonymous = 1UL << 24U;
constexpr uint32_t kFlagRequest = 1UL << 24U;
constexpr uint32_t kFlagReserved23 = 1UL << 23U;
constexpr uint32_t kFlagReserved07 = 1UL << 7U;
constexpr uint32_t kMessageLegacyBits = 3UL << 21U;
constexpr uint32_t kOffsetSubjectId = 8U;
constexpr uint32_t kOffsetServiceId = 14U;
constexpr uint32_t kOffsetDestination = 7U;
constexpr uint32_t kNodeIdMask = CANARD_NODE_ID_MAX;

constexpr uint8_t kTailStart = 0x80U;
constexpr uint8_t kTailEnd = 0x40U;
constexpr uint8_t kTailToggle = 0x20U;

constexpr size_t kCrcSize = 2U;
constexpr uint16_t kCrcInitial = 0xFFFFU;

// No transfer seen yet; never equal to a received transfer ID.
constexpr CanardTransferID kTransferIdNone = 0xFFU;

// CRC-16/CCITT-FALSE by table: polynomial 0x1021, not reflected, no final XOR.
struct CrcTable {
  uint16_t entries[256];
  constexpr CrcTable() : entries{} {
    for (uint32_t i = 0; i < 256U; i++) {
      uint32_t crc = i << 8U;
      for (int bit = 0; bit < 8; bit++) {
        crc = (crc & 0x8000U) != 0U ? (crc << 1U) ^ 0x1021U : crc << 1U;
      }
      entries[i] = static_cast<uint16_t>(crc);
    }
  }
};
constexpr CrcTable kCrcTable{};

uint16_t crc_add(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    crc = static_cast<uint16_t>((crc << 8U) ^ kCrcTable.entries[((crc >> 8U) ^ data[i]) & 0xFFU]);
  }
  return crc;
}

// Valid CAN FD data lengths; classic CAN uses 0 to 8.
constexpr uint8_t kDlcLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

size_t round_up_to_dlc(size_t length) {
  for (const uint8_t valid : kDlcLengths) {
    if (valid >= length) {
      return valid;
    }
  }
  return CANARD_MTU_MAX;
}

size_t effective_mtu(size_t mtu_bytes) {
  if (mtu_bytes <= CANARD_MTU_CAN_CLASSIC) {
    return CANARD_MTU_CAN_CLASSIC;
  }
  size_t mtu = CANARD_MTU_CAN_CLASSIC;
  for (const uint8_t valid : kDlcLengths) {
    if (valid <= mtu_bytes) {
      mtu = valid;
    }
  }
  return mtu;
}

bool is_valid_kind(CanardTransferKind kind) { return static_cast<uint8_t>(kind) < CANARD_NUM_TRANSFER_KINDS; }

// ----------------------------------------------------------------------------------------------
// Transmission

// Checks the metadata against the instance and builds the identifier; false when invalid.
bool make_can_id(const CanardInstance& ins, const CanardTransferMetadata& meta, size_t payload_size, const void* payload, size_t mtu,
                 uint32_t& out_can_id) {
  if (meta.priority > CANARD_PRIORITY_MAX || !is_valid_kind(meta.transfer_kind)) {
    return false;
  }
  const bool anonymous = ins.node_id > CANARD_NODE_ID_MAX;
  uint32_t id = static_cast<uint32_t>(meta.priority) << kOffsetPriority;
  if (meta.transfer_kind == CanardTransferKindMessage) {
    if (meta.port_id > CANARD_SUBJECT_ID_MAX) {
      return false;
    }
    id |= kMessageLegacyBits | (static_cast<uint32_t>(meta.port_id) << kOffsetSubjectId);
    if (anonymous) {
      if (payload_size >= mtu) {
        return false;  // anonymous transfers must fit one frame
      }
      // Pseudo-random source that varies with the payload, so that two anonymous nodes sending
      // different data are unlikely to collide in arbitration.
      id |= kFlagAnonymous | (crc_add(kCrcInitial, static_cast<const uint8_t*>(payload), payload_size) & kNodeIdMask);
    } else {
      id |= ins.node_id;
    }
  } else {
    if (meta.port_id > CANARD_SERVICE_ID_MAX || meta.remote_node_id > CANARD_NODE_ID_MAX || anonymous) {
      return false;
    }
    id |= kFlagService | (static_cast<uint32_t>(meta.port_id) << kOffsetServiceId) |
          (static_cast<uint32_t>(meta.remote_node_id) << kOffsetDestination) | ins.node_id;
    if (meta.transfer_kind == CanardTransferKindRequest) {
      id |= kFlagRequest;
    }
  }
  out_can_id = id;
  return true;
}

// Writes the data bytes of a transfer as frames; the byte stream is payload, padding, CRC.
class FrameWriter {
 public:
  FrameWriter(size_t payload_size, const uint8_t* payload, size_t mtu)
      : payload_(payload), payload_size_(payload_size), per_frame_(mtu - 1U) {
    if (payload_size <= per_frame_) {
      frame_count_ = 1U;
      padding_ = round_up_to_dlc(payload_size + 1U) - (payload_size + 1U);
      stream_size_ = payload_size + padding_;
    } else {
      const size_t unpadded = payload_size + kCrcSize;
      frame_count_ = (unpadded + per_frame_ - 1U) / per_frame_;
      const size_t last = unpadded - (frame_count_ - 1U) * per_frame_;
      padding_ = round_up_to_dlc(last + 1U) - (last + 1U);
      stream_size_ = unpadded + padding_;
      uint16_t crc = crc_add(kCrcInitial, payload, payload_size);
      for (size_t i = 0; i < padding_; i++) {
        const uint8_t zero = 0U;
        crc = crc_add(crc, &zero, 1U);
      }
      crc_ = crc;
    }
  }

  size_t frame_count() const { return frame_count_; }

  // Data length (tail byte included) of the frame at `index`.
  size_t frame_size(size_t index) const {
    const size_t begin = index * per_frame_;
    const size_t remaining = stream_size_ - begin;
    return (remaining < per_frame_ ? remaining : per_frame_) + 1U;
  }

  void write_frame(size_t index, CanardTransferID transfer_id, uint8_t* out) const {
    const size_t begin = index * per_frame_;
    const size_t data_size = frame_size(index) - 1U;
    for (size_t i = 0; i < data_size; i++) {
      out[i] = stream_byte(begin + i);
    }
    uint8_t tail = static_cast<uint8_t>(transfer_id & CANARD_TRANSFER_ID_MAX);
    tail = static_cast<uint8_t>(tail | ((index % 2U == 0U) ? kTailToggle : 0U));
    tail = static_cast<uint8_t>(tail | ((index == 0U) ? kTailStart : 0U));
    tail |= (index + 1U == frame_count_) ? kTailEnd : 0U;
    out[data_size] = tail;
  }

 private:
  uint8_t stream_byte(size_t offset) const {
    if (offset < payload_size_) {
      return payload_[offset];
    }
    offset -= payload_size_;
    if (offset < padding_) {
      return 0U;
    }
    return (offset - padding_ == 0U) ? static_cast<uint8_t>(crc_ >> 8U) : static_cast<uint8_t>(crc_ & 0xFFU);
  }

  const uint8_t* payload_;
  size_t payload_size_;
  size_t per_frame_;
  size_t frame_count_ = 0;
  size_t padding_ = 0;
  size_t stream_size_ = 0;
  uint16_t crc_ = 0;
};

void free_chain(CanardInstance* ins, CanardTxQueueItem* item) {
  while (item != nullptr) {
    CanardTxQueueItem* const next = item->next_in_queue;
    ins->memory_free(ins, item);
    item = next;
  }
}

// Builds the frames of one transfer as a linked chain; null if an allocation failed.
CanardTxQueueItem* build_chain(CanardInstance* ins, const FrameWriter& writer, uint32_t can_id, CanardTransferID transfer_id,
                               CanardMicrosecond deadline_usec, CanardTxQueueItem*& out_tail) {
  CanardTxQueueItem* head = nullptr;
  CanardTxQueueItem* tail = nullptr;
  for (size_t i = 0; i < writer.frame_count(); i++) {
    const size_t size = writer.frame_size(i);
    void* const block = ins->memory_allocate(ins, sizeof(CanardTxQueueItem) + size);
    if (block == nullptr) {
      free_chain(ins, head);
      return nullptr;
    }
    auto* const item = static_cast<CanardTxQueueItem*>(block);
    auto* const data = static_cast<uint8_t*>(block) + sizeof(CanardTxQueueItem);
    writer.write_frame(i, transfer_id, data);
    *item = CanardTxQueueItem{nullptr, deadline_usec, CanardFrame{can_id, size, data}};
    if (tail == nullptr) {
      head = item;
    } else {
      tail->next_in_queue = item;
    }
    tail = item;
  }
  out_tail = tail;
  return head;
}

// Inserts a chain of frames with one identifier after every queued frame of lower or equal
// identifier, which keeps the queue in arbitration order and equal identifiers in push order.
void insert_chain(CanardTxQueue* que, CanardTxQueueItem* head, CanardTxQueueItem* tail) {
  const uint32_t can_id = head->frame.extended_can_id;
  CanardTxQueueItem** link = &que->head;
  while (*link != nullptr && (*link)->frame.extended_can_id <= can_id) {
    link = &(*link)->next_in_queue;
  }
  tail->next_in_queue = *link;
  *link = head;
}

}  // namespace

CanardInstance canardInit(CanardMemoryAllocate memory_allocate, CanardMemoryFree memory_free) {
  CanardInstance ins{};
  ins.node_id = CANARD_NODE_ID_UNSET;
  ins.memory_allocate = memory_allocate;
  ins.memory_free = memory_free;
  ins.rx_sessions_per_port_max = CANARD_RX_UNLIMITED;
  ins.rx_unfinished_per_port_max = CANARD_RX_UNLIMITED;
  return ins;
}

CanardTxQueue canardTxInit(size_t capacity, size_t mtu_bytes) {
  CanardTxQueue que{};
  que.capacity = capacity;
  que.mtu_bytes = mtu_bytes;
  return que;
}

int32_t canardTxPush(CanardTxQueue* que, CanardInstance* ins, CanardMicrosecond tx_deadline_usec, const CanardTransferMetadata* metadata,
                     size_t payload_size, const void* payload) {
  if (que == nullptr || ins == nullptr || metadata == nullptr || (payload == nullptr && payload_size > 0U)) {
    return -CANARD_ERROR_INVALID_ARGUMENT;
  }
  const size_t mtu = effective_mtu(que->mtu_bytes);
  uint32_t can_id = 0;
  if (!make_can_id(*ins, *metadata, payload_size, payload, mtu, can_id)) {
    return -CANARD_ERROR_INVALID_ARGUMENT;
  }
  const FrameWriter writer(payload_size, static_cast<const uint8_t*>(payload), mtu);
  if (que->size > que->capacity || writer.frame_count() > que->capacity - que->size) {
    return -CANARD_ERROR_OUT_OF_MEMORY;
  }
  CanardTxQueueItem* tail = nullptr;
  CanardTxQueueItem* const head = build_chain(ins, writer, can_id, metadata->transfer_id, tx_deadline_usec, tail);
  if (head == nullptr) {
    return -CANARD_ERROR_OUT_OF_MEMORY;
  }
  insert_chain(que, head, tail);
  que->size += writer.frame_count();
  return static_cast<int32_t>(writer.frame_count());
}

const CanardTxQueueItem* canardTxPeek(const CanardTxQueue* que) { return que == nullptr ? nullptr : que->head; }

CanardTxQueueItem* canardTxPop(CanardTxQueue* que, const CanardTxQueueItem* item) {
  if (que == nullptr || item == nullptr) {
    return nullptr;
  }
  for (CanardTxQueueItem** link = &que->head; *link != nullptr; link = &(*link)->next_in_queue) {
    if (*link == item) {
      CanardTxQueueItem* const found = *link;
      *link = found->next_in_queue;
      found->next_in_queue = nullptr;
      que->size--;
      return found;
    }
  }
  return nullptr;
}

// ------------------------------------------------------------------------------------------------
// Reception

struct CanardInternalRxSession {
  CanardMicrosecond transfer_timestamp_usec;  // first frame of the current or last transfer
  CanardMicrosecond last_frame_usec;          // latest frame of this source on this port
  size_t total_size;                          // bytes of the current transfer received so far, CRC included
  size_t kept_size;                           // bytes stored in `buffer`, at most the extent
  uint8_t* buffer;                            // extent bytes while a multi-frame transfer is in progress, else null
  uint16_t crc;
  CanardTransferID transfer_id;  // of the current or last transfer
  uint8_t redundant_transport_index;
  bool toggle;  // expected toggle bit of the next frame
  bool in_progress;
};

namespace {

struct RxFrame {
  CanardTransferMetadata meta;  // remote_node_id = source
  CanardNodeID destination;     // CANARD_NODE_ID_UNSET for messages
  bool start;
  bool end;
  bool toggle;
  size_t size;  // data bytes without the tail byte
  const uint8_t* data;
};

bool parse_identifier(uint32_t id, RxFrame& out) {
  out.meta.priority = static_cast<CanardPriority>((id >> kOffsetPriority) & CANARD_PRIORITY_MAX);
  const auto source = static_cast<CanardNodeID>(id & kNodeIdMask);
  if ((id & kFlagReserved23) != 0U) {
    return false;
  }
  if ((id & kFlagService) == 0U) {
    if ((id & kFlagReserved07) != 0U) {
      return false;
    }
    out.meta.transfer_kind = CanardTransferKindMessage;
    out.meta.port_id = static_cast<CanardPortID>((id >> kOffsetSubjectId) & CANARD_SUBJECT_ID_MAX);
    out.meta.remote_node_id = (id & kFlagAnonymous) != 0U ? static_cast<CanardNodeID>(CANARD_NODE_ID_UNSET) : source;
    out.destination = CANARD_NODE_ID_UNSET;
    return true;
  }
  out.meta.transfer_kind = (id & kFlagRequest) != 0U ? CanardTransferKindRequest : CanardTransferKindResponse;
  out.meta.port_id = static_cast<CanardPortID>((id >> kOffsetServiceId) & CANARD_SERVICE_ID_MAX);
  out.meta.remote_node_id = source;
  out.destination = static_cast<CanardNodeID>((id >> kOffsetDestination) & kNodeIdMask);
  return source != out.destination;
}

// False for frames that are not valid Cyphal/CAN.
bool parse_frame(const CanardFrame& frame, RxFrame& out) {
  if (frame.payload_size == 0U || !parse_identifier(frame.extended_can_id, out)) {
    return false;
  }
  const auto* const bytes = static_cast<const uint8_t*>(frame.payload);
  const uint8_t tail = bytes[frame.payload_size - 1U];
  out.meta.transfer_id = static_cast<CanardTransferID>(tail & CANARD_TRANSFER_ID_MAX);
  out.start = (tail & kTailStart) != 0U;
  out.end = (tail & kTailEnd) != 0U;
  out.toggle = (tail & kTailToggle) != 0U;
  out.size = frame.payload_size - 1U;
  out.data = bytes;
  const bool anonymous = out.meta.remote_node_id == CANARD_NODE_ID_UNSET;
  if (out.start && !out.toggle) {
    return false;  // a transfer starts with toggle 1
  }
  if (anonymous && !(out.start && out.end)) {
    return false;  // anonymous transfers are single-frame
  }
  // Every frame but the last is filled to at least the classic MTU.
  return out.end || frame.payload_size >= CANARD_MTU_CAN_CLASSIC;
}

CanardRxSubscription* find_subscription(CanardRxSubscription* list, CanardPortID port_id) {
  for (CanardRxSubscription* sub = list; sub != nullptr; sub = sub->next) {
    if (sub->port_id == port_id) {
      return sub;
    }
  }
  return nullptr;
}

size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

CanardRxTransfer make_transfer(const RxFrame& frame, CanardMicrosecond timestamp_usec, size_t size, void* payload) {
  return CanardRxTransfer{frame.meta, timestamp_usec, size, payload};
}

// Copies a single-frame payload, truncated to the extent, into a new block.
int8_t deliver_single_frame(CanardInstance* ins, const CanardRxSubscription& sub, const RxFrame& frame, CanardMicrosecond timestamp_usec,
                            CanardRxTransfer* out_transfer) {
  const size_t size = min_size(frame.size, sub.extent);
  void* payload = nullptr;
  if (size > 0U) {
    payload = ins->memory_allocate(ins, size);
    if (payload == nullptr) {
      return -CANARD_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(payload, frame.data, size);
  }
  *out_transfer = make_transfer(frame, timestamp_usec, size, payload);
  return 1;
}

void drop_buffer(CanardInstance* ins, CanardRxSubscription& sub, CanardInternalRxSession& ses) {
  if (ses.buffer != nullptr) {
    ins->memory_free(ins, ses.buffer);
    ses.buffer = nullptr;
    sub.unfinished_held--;
  }
  ses.in_progress = false;
}

bool later_than(CanardMicrosecond since_usec, CanardMicrosecond now_usec, CanardMicrosecond timeout_usec) {
  return now_usec > since_usec && now_usec - since_usec > timeout_usec;
}

bool timed_out(const CanardInternalRxSession& ses, CanardMicrosecond now_usec, CanardMicrosecond timeout_usec) {
  return later_than(ses.transfer_timestamp_usec, now_usec, timeout_usec);
}

// No frame of this source for longer than the timeout: the session may go.
bool gone_quiet(const CanardInternalRxSession& ses, CanardMicrosecond now_usec, CanardMicrosecond timeout_usec) {
  return later_than(ses.last_frame_usec, now_usec, timeout_usec);
}

void release_session(CanardInstance* ins, CanardRxSubscription& sub, CanardInternalRxSession*& ses) {
  drop_buffer(ins, sub, *ses);
  ins->memory_free(ins, ses);
  ses = nullptr;
  sub.sessions_held--;
}

// Decides whether a frame belongs to the transfer the session follows, opening a new transfer on
// a start frame. A start frame is taken when the session has timed out, or when it comes from
// the session's interface with a transfer ID other than the last one (equal IDs are duplicates).
// A frame of another transfer from the session's interface, or one that comes after a silence
// longer than the timeout, means the transfer in progress cannot complete: its buffer goes.
bool session_takes_frame(CanardInstance* ins, CanardRxSubscription& sub, CanardInternalRxSession& ses, const RxFrame& frame,
                         CanardMicrosecond timestamp_usec, uint8_t iface) {
  const bool same_iface = iface == ses.redundant_transport_index;
  const bool abandoned = ses.in_progress && ((same_iface && frame.meta.transfer_id != ses.transfer_id) ||
                                             gone_quiet(ses, timestamp_usec, sub.transfer_id_timeout_usec));
  if (same_iface || abandoned) {
    ses.last_frame_usec = timestamp_usec;
  }
  if (abandoned) {
    drop_buffer(ins, sub, ses);
  }
  if (frame.start) {
    const bool expired = timed_out(ses, timestamp_usec, sub.transfer_id_timeout_usec);
    if (!expired && (!same_iface || frame.meta.transfer_id == ses.transfer_id)) {
      return false;
    }
    drop_buffer(ins, sub, ses);
    ses.transfer_timestamp_usec = timestamp_usec;
    ses.transfer_id = frame.meta.transfer_id;
    ses.redundant_transport_index = iface;
    ses.toggle = true;
    ses.total_size = 0;
    ses.kept_size = 0;
    ses.crc = kCrcInitial;
    ses.in_progress = true;
    return true;
  }
  return ses.in_progress && iface == ses.redundant_transport_index && frame.meta.transfer_id == ses.transfer_id &&
         frame.toggle == ses.toggle;
}

// Adds one frame of a multi-frame transfer; 1 when the transfer is complete and valid.
int8_t session_add_frame(CanardInstance* ins, CanardRxSubscription& sub, CanardInternalRxSession& ses, const RxFrame& frame,
                         CanardRxTransfer* out_transfer) {
  if (frame.start && sub.extent > 0U) {
    if (sub.unfinished_held < ins->rx_unfinished_per_port_max) {
      ses.buffer = static_cast<uint8_t*>(ins->memory_allocate(ins, sub.extent));
    }
    if (ses.buffer == nullptr) {
      ses.in_progress = false;
      return -CANARD_ERROR_OUT_OF_MEMORY;
    }
    sub.unfinished_held++;
  }
  ses.toggle = !ses.toggle;
  ses.crc = crc_add(ses.crc, frame.data, frame.size);
  const size_t room = sub.extent - ses.kept_size;
  const size_t kept = min_size(room, frame.size);
  if (kept > 0U) {
    std::memcpy(ses.buffer + ses.kept_size, frame.data, kept);
  }
  ses.kept_size += kept;
  ses.total_size += frame.size;
  if (!frame.end) {
    return 0;
  }
  if (ses.crc != 0U) {
    drop_buffer(ins, sub, ses);
    return 0;
  }
  // The CRC bytes may have been stored when the payload fits the extent; they are not payload.
  const size_t size = min_size(ses.total_size - kCrcSize, ses.kept_size);
  // A start frame carries at least 7 bytes, so `size` is 0 only with extent 0 (no buffer).
  *out_transfer = make_transfer(frame, ses.transfer_timestamp_usec, size, ses.buffer);
  if (ses.buffer != nullptr) {
    ses.buffer = nullptr;
    sub.unfinished_held--;
  }
  ses.in_progress = false;
  return 1;
}

// At the port's session limit: frees the slot of the source heard least recently whose session
// holds no transfer that can still complete; false when every session is busy.
bool evict_one_session(CanardInstance* ins, CanardRxSubscription& sub, CanardMicrosecond now_usec) {
  CanardInternalRxSession** oldest = nullptr;
  for (CanardInternalRxSession*& ses : sub.sessions) {
    const bool evictable = ses != nullptr && (!ses->in_progress || gone_quiet(*ses, now_usec, sub.transfer_id_timeout_usec));
    if (evictable && (oldest == nullptr || ses->last_frame_usec < (*oldest)->last_frame_usec)) {
      oldest = &ses;
    }
  }
  if (oldest == nullptr) {
    return false;
  }
  release_session(ins, sub, *oldest);
  return true;
}

CanardInternalRxSession* new_session(CanardInstance* ins, CanardRxSubscription& sub, uint8_t iface, CanardMicrosecond now_usec) {
  if (sub.sessions_held >= ins->rx_sessions_per_port_max && !evict_one_session(ins, sub, now_usec)) {
    return nullptr;
  }
  auto* const ses = static_cast<CanardInternalRxSession*>(ins->memory_allocate(ins, sizeof(CanardInternalRxSession)));
  if (ses != nullptr) {
    *ses = CanardInternalRxSession{};
    ses->transfer_id = kTransferIdNone;
    ses->redundant_transport_index = iface;
    ses->last_frame_usec = now_usec;
    sub.sessions_held++;
  }
  return ses;
}

int8_t accept_with_session(CanardInstance* ins, CanardRxSubscription& sub, const RxFrame& frame, CanardMicrosecond timestamp_usec,
                           uint8_t iface, CanardRxTransfer* out_transfer) {
  CanardInternalRxSession*& slot = sub.sessions[frame.meta.remote_node_id];
  if (slot == nullptr) {
    if (!frame.start) {
      return 0;  // a transfer we saw no start of
    }
    slot = new_session(ins, sub, iface, timestamp_usec);
    if (slot == nullptr) {
      return -CANARD_ERROR_OUT_OF_MEMORY;
    }
  }
  CanardInternalRxSession& ses = *slot;
  if (!session_takes_frame(ins, sub, ses, frame, timestamp_usec, iface)) {
    return 0;
  }
  if (frame.start && frame.end) {
    ses.in_progress = false;
    return deliver_single_frame(ins, sub, frame, timestamp_usec, out_transfer);
  }
  return session_add_frame(ins, sub, ses, frame, out_transfer);
}

void release_sessions(CanardInstance* ins, CanardRxSubscription& sub) {
  for (CanardInternalRxSession*& ses : sub.sessions) {
    if (ses != nullptr) {
      release_session(ins, sub, ses);
    }
  }
}

constexpr size_t kSweepSlots = size_t{CANARD_NUM_TRANSFER_KINDS} * (CANARD_NODE_ID_MAX + 1U);

// Unlinks the first subscription in the list that satisfies `match`; returns it or null.
template <typename Match>
CanardRxSubscription* unlink_subscription(CanardRxSubscription** list, Match match) {
  for (CanardRxSubscription** link = list; *link != nullptr; link = &(*link)->next) {
    if (match(**link)) {
      CanardRxSubscription* const found = *link;
      *link = found->next;
      found->next = nullptr;
      return found;
    }
  }
  return nullptr;
}

}  // namespace

int8_t canardRxAccept(CanardInstance* ins, CanardMicrosecond timestamp_usec, const CanardFrame* frame, uint8_t redundant_transport_index,
                      CanardRxTransfer* out_transfer, CanardRxSubscription** out_subscription) {
  if (out_subscription != nullptr) {
    *out_subscription = nullptr;
  }
  if (ins == nullptr || frame == nullptr || out_transfer == nullptr || frame->extended_can_id > kCanIdMask ||
      frame->payload_size > CANARD_MTU_MAX || (frame->payload == nullptr && frame->payload_size > 0U)) {
    return -CANARD_ERROR_INVALID_ARGUMENT;
  }
  RxFrame parsed{};
  if (!parse_frame(*frame, parsed)) {
    return 0;
  }
  if (parsed.meta.transfer_kind != CanardTransferKindMessage && parsed.destination != ins->node_id) {
    return 0;
  }
  CanardRxSubscription* const sub = find_subscription(ins->rx_subscriptions[parsed.meta.transfer_kind], parsed.meta.port_id);
  if (sub == nullptr) {
    return 0;
  }
  const int8_t result = parsed.meta.remote_node_id == CANARD_NODE_ID_UNSET
                            ? deliver_single_frame(ins, *sub, parsed, timestamp_usec, out_transfer)
                            : accept_with_session(ins, *sub, parsed, timestamp_usec, redundant_transport_index, out_transfer);
  if (result == 1 && out_subscription != nullptr) {
    *out_subscription = sub;
  }
  return result;
}

int8_t canardRxSubscribe(CanardInstance* ins, CanardTransferKind transfer_kind, CanardPortID port_id, size_t extent,
                         CanardMicrosecond transfer_id_timeout_usec, CanardRxSubscription* out_subscription) {
  if (ins == nullptr || out_subscription == nullptr || !is_valid_kind(transfer_kind)) {
    return -CANARD_ERROR_INVALID_ARGUMENT;
  }
  const int8_t replaced = canardRxUnsubscribe(ins, transfer_kind, port_id);
  // This record may still be linked from an earlier subscription under another port or kind.
  for (CanardRxSubscription*& list : ins->rx_subscriptions) {
    CanardRxSubscription* const same = unlink_subscription(&list, [&](const CanardRxSubscription& s) { return &s == out_subscription; });
    if (same != nullptr) {
      release_sessions(ins, *same);
    }
  }
  out_subscription->port_id = port_id;
  out_subscription->extent = extent;
  out_subscription->transfer_id_timeout_usec = transfer_id_timeout_usec;
  out_subscription->transfer_kind = transfer_kind;
  for (CanardInternalRxSession*& ses : out_subscription->sessions) {
    ses = nullptr;
  }
  out_subscription->sessions_held = 0;
  out_subscription->unfinished_held = 0;
  out_subscription->next = ins->rx_subscriptions[transfer_kind];
  ins->rx_subscriptions[transfer_kind] = out_subscription;
  return replaced > 0 ? 0 : 1;
}

int8_t canardRxUnsubscribe(CanardInstance* ins, CanardTransferKind transfer_kind, CanardPortID port_id) {
  if (ins == nullptr || !is_valid_kind(transfer_kind)) {
    return -CANARD_ERROR_INVALID_ARGUMENT;
  }
  CanardRxSubscription* const sub =
      unlink_subscription(&ins->rx_subscriptions[transfer_kind], [&](const CanardRxSubscription& s) { return s.port_id == port_id; });
  if (sub == nullptr) {
    return 0;
  }
  release_sessions(ins, *sub);
  return 1;
}

size_t canardRxSweep(CanardInstance* ins, CanardMicrosecond now_usec, size_t slot_budget) {
  if (ins == nullptr) {
    return 0;
  }
  size_t released = 0;
  for (size_t step = 0; step < slot_budget; step++) {
    const size_t slot = ins->rx_sweep_cursor % kSweepSlots;
    ins->rx_sweep_cursor = (slot + 1U) % kSweepSlots;
    const size_t node = slot % (CANARD_NODE_ID_MAX + 1U);
    for (CanardRxSubscription* sub = ins->rx_subscriptions[slot / (CANARD_NODE_ID_MAX + 1U)]; sub != nullptr; sub = sub->next) {
      CanardInternalRxSession*& ses = sub->sessions[node];
      if (ses != nullptr && gone_quiet(*ses, now_usec, sub->transfer_id_timeout_usec)) {
        release_session(ins, *sub, ses);
        released++;
      }
    }
  }
  return released;
}
