// Transmission: every transfer is queued on every interface in use (0 to
// board::get_max_can_interface_index()) with one transfer ID; transmit() moves queued frames into
// free controller mailboxes. Node thread only.
#pragma once

#include <cstddef>
#include <optional>

#include "node/state/state.h"

// Hands queued frames to the controllers, interface by interface, until one refuses (it keeps its
// head frame for the next call). Frames past their deadline are dropped by the driver and counted.
// Returns the number of frames taken out of the queues. O(frames moved).
int transmit(node::state::State& state);

// canardTxPush of one transfer into the queue of every interface in use; results are not examined
// (a full queue or an exhausted arena loses the transfer on that interface).
void push_to_all_interfaces(node::state::State& state, CanardMicrosecond deadline_usec, const CanardTransferMetadata& metadata,
                            size_t payload_size, const void* payload);

// The metadata of the response to a received request: same priority, service, peer and transfer ID.
CanardTransferMetadata response_metadata(const CanardRxTransfer& request);

// Queues the response to a received request on every interface, with the deadline one second after
// the request's timestamp.
void push_response(node::state::State& state, const CanardRxTransfer& request, size_t payload_size, const void* payload);

// Queues a broadcast message on every interface with the deadline one second from now; the
// transfer ID is the counter's low byte and the counter advances (also when the transport refuses).
void publish_message(node::state::State& state, CanardPortID subject_id, uint64_t& transfer_id_counter, size_t payload_size,
                     const void* payload, CanardPriority priority = CanardPriorityNominal);

// Serialises with a codec of lib/dsdl into the buffer; empty when it does not fit or is invalid.
template <typename T>
std::optional<size_t> serialize_message(int8_t (*codec)(const T*, uint8_t*, size_t*), const T& object, uint8_t* buffer, size_t capacity) {
  size_t size = capacity;
  if (codec(&object, buffer, &size) < 0) return std::nullopt;
  return size;
}
