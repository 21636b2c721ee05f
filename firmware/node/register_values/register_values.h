// The static tables that drive the node's set-up: the seven received ports with their handlers, the
// four publications and the two further settings copied from parameters into the node state.
// Filled by static initialisation, read by init_canard and the register services.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "canard.h"

struct AnySubscription {
  const char* type;  // the port's Cyphal type, as printed
  const char* name;  // the port's name; for configurable ports the parameter holding its ID
  CanardTransferKind transfer_kind;
  CanardRxSubscription subscription;  // port_id 65535 = from the parameter `name`
};

struct IntStateVariableInRegister {
  std::string_view name;  // parameter name
  uint16_t* state_variable;
};

std::pair<AnySubscription*, AnySubscription*> get_subscription_iterators();
std::pair<IntStateVariableInRegister*, IntStateVariableInRegister*> get_publish_port_iterators();
std::pair<IntStateVariableInRegister*, IntStateVariableInRegister*> get_state_variables_in_registers();
