// Cyphal/CAN transport: segmentation of outgoing transfers into CAN frames and reassembly of
// incoming frames into transfers, with transfer-ID deduplication across redundant interfaces.
//
// The library owns no memory and no clock. All memory comes from the two callbacks of the
// instance (transmit queue items, reception sessions, reassembly buffers); time comes in as
// arguments in microseconds. It never blocks and never asserts on bus input: malformed frames
// are dropped, caller mistakes and exhausted memory are negative results.
//
// Not thread-safe: one instance and its queues belong to one thread (or must be guarded by the
// caller). No function may be called from an interrupt unless the memory callbacks allow it.
//
// Supported: classic CAN (MTU 8) and CAN FD frame sizes (MTU up to 64, with zero padding to the
// next valid data length). 29-bit identifiers only.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes; functions return their negation.
#define CANARD_ERROR_INVALID_ARGUMENT 2
#define CANARD_ERROR_OUT_OF_MEMORY 3

#define CANARD_NODE_ID_MAX 127U
#define CANARD_NODE_ID_UNSET 255U
#define CANARD_SUBJECT_ID_MAX 8191U
#define CANARD_SERVICE_ID_MAX 511U
#define CANARD_TRANSFER_ID_BIT_LENGTH 5U
#define CANARD_TRANSFER_ID_MAX ((1U << CANARD_TRANSFER_ID_BIT_LENGTH) - 1U)
#define CANARD_PRIORITY_MAX 7U

#define CANARD_MTU_CAN_CLASSIC 8U
#define CANARD_MTU_CAN_FD 64U
#define CANARD_MTU_MAX CANARD_MTU_CAN_FD

#define CANARD_DEFAULT_TRANSFER_ID_TIMEOUT_USEC 2000000UL

typedef uint64_t CanardMicrosecond;
typedef uint16_t CanardPortID;
typedef uint8_t CanardNodeID;
typedef uint8_t CanardTransferID;

enum CanardPriority : uint8_t {
  CanardPriorityExceptional = 0,
  CanardPriorityImmediate = 1,
  CanardPriorityFast = 2,
  CanardPriorityHigh = 3,
  CanardPriorityNominal = 4,
  CanardPriorityLow = 5,
  CanardPrioritySlow = 6,
  CanardPriorityOptional = 7,
};

enum CanardTransferKind : uint8_t {
  CanardTransferKindMessage = 0,   // subject, broadcast
  CanardTransferKindResponse = 1,  // service response, to the node that sent the request
  CanardTransferKindRequest = 2,   // service request, to the server
};
#define CANARD_NUM_TRANSFER_KINDS 3U

// One CAN frame. The library reads `payload` only during the call it is passed to.
struct CanardFrame {
  uint32_t extended_can_id;  // 29-bit identifier
  size_t payload_size;       // data bytes, tail byte included
  const void* payload;
};

struct CanardTransferMetadata {
  CanardPriority priority;
  CanardTransferKind transfer_kind;
  CanardPortID port_id;          // subject ID (messages) or service ID
  CanardNodeID remote_node_id;   // destination when sending a service transfer; source when
                                 // receiving (CANARD_NODE_ID_UNSET for an anonymous message);
                                 // ignored when sending a message
  CanardTransferID transfer_id;  // only the low CANARD_TRANSFER_ID_BIT_LENGTH bits are sent
};

struct CanardInstance;

// Returns `amount` bytes aligned for any object, or null when none are left.
typedef void* (*CanardMemoryAllocate)(CanardInstance* ins, size_t amount);
// Releases a block from the allocator above; null must be accepted.
typedef void (*CanardMemoryFree)(CanardInstance* ins, void* pointer);

struct CanardRxSubscription;

// Fields in declaration order (designated initialisers must follow it).
struct CanardInstance {
  void* user_reference;  // for the application; never touched by the library
  CanardNodeID node_id;  // local node ID; CANARD_NODE_ID_UNSET makes the node anonymous
  CanardMemoryAllocate memory_allocate;
  CanardMemoryFree memory_free;
  CanardRxSubscription* rx_subscriptions[CANARD_NUM_TRANSFER_KINDS];  // internal, one list per kind
  // What one subscription's incoming traffic may hold, so that no port can take the memory the
  // others and the transmit queues need. canardInit sets both to CANARD_RX_UNLIMITED.
  //  - sessions: source nodes tracked at once. A new source beyond it takes the slot of the
  //    source heard least recently whose session holds no unfinished transfer (that source loses
  //    only its duplicate detection); with none such, its frame is refused.
  //  - unfinished transfers: multi-frame transfers holding a reassembly buffer at once; a start
  //    frame beyond it is refused.
  size_t rx_sessions_per_port_max;
  size_t rx_unfinished_per_port_max;
  size_t rx_sweep_cursor;  // internal, see canardRxSweep
};

#define CANARD_RX_UNLIMITED (static_cast<size_t>(CANARD_NODE_ID_MAX + 1U))

// One queued frame. Allocated by canardTxPush as one block together with its payload bytes;
// after canardTxPop the caller releases the item with the instance's memory_free.
struct CanardTxQueueItem {
  CanardTxQueueItem* next_in_queue;    // internal
  CanardMicrosecond tx_deadline_usec;  // the frame should be dropped if not sent by then
  CanardFrame frame;
};

// Outgoing frames in transmission order: by CAN identifier (lower first, as CAN arbitration
// does), frames of equal identifier in push order.
struct CanardTxQueue {
  size_t capacity;          // most frames the queue may hold
  size_t mtu_bytes;         // largest frame data length used for new transfers
  size_t size;              // frames held now
  CanardTxQueueItem* head;  // internal
  void* user_reference;     // for the application
};

// Reassembly state of one source node on one subscription (internal).
struct CanardInternalRxSession;

// A port the node receives. The record must stay valid (static) while subscribed. Fields in
// declaration order (designated initialisers must follow it).
struct CanardRxSubscription {
  void* user_reference;  // for the application; kept by canardRxSubscribe
  CanardMicrosecond transfer_id_timeout_usec;
  size_t extent;  // payload bytes kept; longer transfers are truncated
  CanardPortID port_id;
  CanardTransferKind transfer_kind;
  CanardRxSubscription* next;                                  // internal
  CanardInternalRxSession* sessions[CANARD_NODE_ID_MAX + 1U];  // internal, one per source node
  size_t sessions_held;                                        // internal: sessions allocated
  size_t unfinished_held;                                      // internal: reassembly buffers allocated
};

// A received transfer. `payload` was allocated through the instance's memory_allocate and belongs
// to the caller, who releases it with the matching free (it may be null when payload_size is 0).
struct CanardRxTransfer {
  CanardTransferMetadata metadata;
  CanardMicrosecond timestamp_usec;  // timestamp of the first frame
  size_t payload_size;               // at most the subscription's extent
  void* payload;
};

// A new instance: anonymous (node_id = CANARD_NODE_ID_UNSET), no subscriptions, no limits. O(1).
CanardInstance canardInit(CanardMemoryAllocate memory_allocate, CanardMemoryFree memory_free);

// A new empty transmit queue. An MTU below CANARD_MTU_CAN_CLASSIC counts as classic, above
// CANARD_MTU_MAX as the maximum; other values are rounded down to a valid CAN FD data length
// when transfers are pushed. O(1).
CanardTxQueue canardTxInit(size_t capacity, size_t mtu_bytes);

// Splits one transfer into frames and queues them, all with the given deadline.
// Source node: the instance's node_id. Anonymous instances can send single-frame messages only;
// their source field is derived from the payload. Multi-frame transfers end with the transfer CRC.
// Returns the number of frames queued (at least 1), or:
//   -CANARD_ERROR_INVALID_ARGUMENT: null pointers (payload may be null only when payload_size is
//     0), priority or kind out of range, port ID above the subject/service maximum, a service to a
//     destination above CANARD_NODE_ID_MAX or from an anonymous node, an anonymous transfer longer
//     than one frame;
//   -CANARD_ERROR_OUT_OF_MEMORY: the frames would exceed the queue's capacity, or an allocation
//     failed; then nothing is queued and every block taken is returned.
// Cost: O(queue size + frames of the transfer + payload bytes). The payload is copied.
int32_t canardTxPush(CanardTxQueue* que, CanardInstance* ins, CanardMicrosecond tx_deadline_usec, const CanardTransferMetadata* metadata,
                     size_t payload_size, const void* payload);

// The frame to send next, or null when the queue is empty (or que is null). The item stays in the
// queue. O(1).
const CanardTxQueueItem* canardTxPeek(const CanardTxQueue* que);

// Takes `item` (normally the one canardTxPeek returned) out of the queue and hands it to the
// caller, who must release it with the instance's memory_free. Returns null if que or item is
// null or the item is not in this queue. O(1) for the head, O(queue size) otherwise.
CanardTxQueueItem* canardTxPop(CanardTxQueue* que, const CanardTxQueueItem* item);

// Feeds one received frame. `redundant_transport_index` tells which interface delivered it: a
// transfer is taken from the interface that delivered its first frame, and a session switches to
// another interface only after its transfer-ID timeout.
// Returns
//    1: a transfer completed; *out_transfer is filled (its payload now belongs to the caller) and
//       *out_subscription (if not null) points at the matching subscription;
//    0: nothing completed: a frame of an unfinished transfer, a duplicate, a frame of a port not
//       subscribed or addressed to another node, or a frame that is not valid Cyphal/CAN;
//   -CANARD_ERROR_INVALID_ARGUMENT: null ins, frame or out_transfer, an identifier above 29 bits,
//       payload_size above CANARD_MTU_MAX or a null payload with a non-zero size;
//   -CANARD_ERROR_OUT_OF_MEMORY: a session or buffer could not be allocated, or the port's limits
//       of the instance are reached; the frame is lost.
// *out_subscription is null unless the result is 1.
// A reassembly buffer is released as soon as its transfer can no longer complete: at a bad CRC,
// at a new start frame, at a frame of another transfer from the same source and interface, at a
// frame that comes later than the transfer-ID timeout after the previous one, and by the sweep.
// Cost: O(subscriptions of the frame's kind + frame payload); at most one allocation per frame;
// plus O(CANARD_NODE_ID_MAX) for a new source when the port's session limit is reached.
int8_t canardRxAccept(CanardInstance* ins, CanardMicrosecond timestamp_usec, const CanardFrame* frame, uint8_t redundant_transport_index,
                      CanardRxTransfer* out_transfer, CanardRxSubscription** out_subscription);

// Subscribes `out_subscription` to the port. Sets its port_id, extent, transfer_id_timeout_usec
// and kind and clears its sessions; keeps its user_reference. An existing subscription with the
// same kind and port ID is removed first (as by canardRxUnsubscribe), and so is this record if it
// was subscribed to something else. Any port ID is taken: one that no frame can carry simply
// never receives anything.
// Returns 1 when the subscription is new, 0 when it replaced one of the same kind and port ID,
// -CANARD_ERROR_INVALID_ARGUMENT for null pointers or an unknown kind.
// Cost: O(subscriptions + CANARD_NODE_ID_MAX).
int8_t canardRxSubscribe(CanardInstance* ins, CanardTransferKind transfer_kind, CanardPortID port_id, size_t extent,
                         CanardMicrosecond transfer_id_timeout_usec, CanardRxSubscription* out_subscription);

// Releases what reception holds for sources that went quiet: each session whose last frame is
// older than its subscription's transfer-ID timeout, together with the buffer of its unfinished
// transfer. Such a session could no longer reject a duplicate, so nothing is lost. Visits at most
// `slot_budget` (kind, source node) slots per call, continuing where the previous call stopped:
// run on every pass with a fixed budget, it sees every session within
// CANARD_NUM_TRANSFER_KINDS * (CANARD_NODE_ID_MAX + 1) / slot_budget passes.
// Returns the number of sessions released. Cost: O(slot_budget * subscriptions per kind).
size_t canardRxSweep(CanardInstance* ins, CanardMicrosecond now_usec, size_t slot_budget);

// Removes the subscription of that kind and port ID and releases its sessions and unfinished
// transfers. Returns 1 when one was removed, 0 when there was none,
// -CANARD_ERROR_INVALID_ARGUMENT for a null instance or an unknown kind.
// Cost: O(subscriptions + CANARD_NODE_ID_MAX).
int8_t canardRxUnsubscribe(CanardInstance* ins, CanardTransferKind transfer_kind, CanardPortID port_id);
