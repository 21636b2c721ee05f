// The node's standard presence and services: heartbeat, GetInfo, the (silent) port-list step and
// the register Access and List services. Node thread only; each call queues its transfer on every
// interface and leaves the sending to transmit().
#pragma once

#include <cstddef>
#include <string_view>

#include "node/state/state.h"
#include "uavcan/node/GetInfo_1_0.h"
#include "uavcan/register/Value_1_0.h"
#include "vexlo_chibios/config/config.h"

namespace node::essential {

// One heartbeat: uptime since the transport set-up, health NOMINAL, mode OPERATIONAL.
void publish_heartbeat(CanardInstance& canard, node::state::State& state);

class GetInfoHandlerType final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern GetInfoHandlerType uavcan_node_GetInfo_1_0_handler;

class RegisterAccessHandlerType final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern RegisterAccessHandlerType uavcan_register_Access_1_0_handler;

class RegisterListHandlerType final : public IHandler {
 public:
  void operator()(node::state::State& state, CanardRxTransfer* transfer) override;
};
extern RegisterListHandlerType uavcan_register_List_1_0_handler;

// The names the List service gives, index by index. Each one exists: reading it never gives an
// empty value.
constexpr size_t all_register_names_size = 31;
extern const std::string_view all_register_names[all_register_names_size];

struct RegisterCriteria {
  bool _mutable;
  bool persistent;
};

// Builds and queues the Access response for the register `name` (zero-terminated); returns true.
bool respond_to_access(node::state::State& state, std::string_view name, const CanardRxTransfer& request);
// The register's value: a parameter's if the store knows the name, else an imaginary register's.
RegisterCriteria get_response_value(std::string_view name, uavcan_register_Value_1_0& out);
RegisterCriteria handle_real_register_access(std::string_view name, uavcan_register_Value_1_0& out, const ConfigParam& descriptor);
RegisterCriteria handle_possible_imaginary_register_access(std::string_view name, uavcan_register_Value_1_0& out);
// Type name of a "*.type" register, empty when it has none (the last matching row wins).
std::string_view find_type_name(std::string_view name);

}  // namespace node::essential

uavcan_node_GetInfo_Response_1_0 process_request_node_get_info();

// The port-list step of the 5-second loop: publishes nothing.
void publish_port_list(CanardInstance& canard, node::state::State& state);
