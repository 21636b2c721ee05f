// Set-up of the node: the CAN controllers, the transport and its queues, the settings read once
// from the parameter store into node::state::state, and the subscriptions of registered_ports.
// Called once by the node thread; prints what it finds.
#pragma once

// Clocks and resets, 1 Mbit/s timing, each interface configured (its result printed as 1 or 0).
void init_can_controllers();

// The whole set-up, controllers first. Halts if a subscription is refused.
void init_canard();
