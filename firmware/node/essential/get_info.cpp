/*
 * Answers GetInfo by building a fresh response for each request from build constants, the detected
 * board revision and the chip's unique ID, then serializing it and queueing it for the requester.
 */
#include <cstring>

#include "board/board.h"
#include "board/unique_id.h"
#include "node/essential/essential.h"
#include "node/transmit.h"
#include "product_identity.h"
#include "vexlo_chibios/sys/sys.h"

namespace node::essential {
GetInfoHandlerType uavcan_node_GetInfo_1_0_handler;

void GetInfoHandlerType::operator()(node::state::State& state, CanardRxTransfer* transfer) {
  printf("GetInfo is responding\n");
  const uavcan_node_GetInfo_Response_1_0 response = process_request_node_get_info();
  uint8_t buffer[uavcan_node_GetInfo_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  const auto serialized_size = serialize_message(uavcan_node_GetInfo_Response_1_0_serialize_, response, buffer, sizeof buffer);
  OS_ASSERT(serialized_size.has_value());
  push_response(state, *transfer, *serialized_size, buffer);
}
}  // namespace node::essential

uavcan_node_GetInfo_Response_1_0 process_request_node_get_info() {
  // Zero-initialised so that the fields not set below go out as zero or empty.
  uavcan_node_GetInfo_Response_1_0 r{};
  r.protocol_version.major = 1;
  r.protocol_version.minor = 0;
  r.hardware_version.major = HW_VERSION_MAJOR;
  r.hardware_version.minor = board::detect_hardware_version().minor;
  r.software_version.major = FW_VERSION_MAJOR;
  r.software_version.minor = FW_VERSION_MINOR;
  r.software_vcs_revision_id = GIT_HASH;
  const board::UniqueID uid = board::read_unique_id();
  std::memcpy(r.unique_id, uid.data(), uid.size());  // bytes 12 to 15 stay zero
  const size_t name_length = std::strlen(NODE_NAME);
  // The name is copied without its terminating zero, as count carries the length. NODE_NAME must
  // fit the elements array, because the copy is sized by the name alone.
  std::memcpy(r.name.elements, NODE_NAME, name_length);
  r.name.count = name_length;
  return r;
}
