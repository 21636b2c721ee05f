// Reception: frames from the interrupt-filled queues (or, during allocation, polled from the
// controllers) into the transport, and completed transfers to their handlers. Node thread only.
#pragma once

#include <optional>
#include <utility>

#include "node/state/state.h"

// Drains every receive queue into the transport; each completed transfer goes to the IHandler in
// its subscription's user_reference (if any), then its payload is released. The queue removal runs
// under the kernel lock, the transport and handlers outside it. Then a bounded step of the sweep
// that releases the sessions of sources gone quiet. O(frames queued).
void accept_transfers(node::state::State& state);

// Polling reception while the receive interrupts are off (after a step of the same sweep): up to
// 1000 passes over the interfaces;
// returns the first completed transfer with its subscription's user_reference. When a pass finds
// nothing and nothing waits to be sent it sleeps one tick and returns empty. The caller owns a
// returned payload (release with board::deallocate).
std::pair<std::optional<CanardRxTransfer>, void*> receive_transfer(node::state::State& state);
