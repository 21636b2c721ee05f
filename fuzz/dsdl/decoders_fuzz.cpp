// Every decoder over arbitrary input. The first byte picks the type. A successful decode must
// give an object that encodes without error into the type's buffer size, and decoding that
// encoding must give the same bytes again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reg/udral/physics/acoustics/Note_0_1.h"
#include "reg/udral/physics/dynamics/rotation/PlanarTs_0_1.h"
#include "reg/udral/physics/electricity/PowerTs_0_1.h"
#include "reg/udral/service/actuator/common/Feedback_0_1.h"
#include "reg/udral/service/actuator/common/Status_0_1.h"
#include "reg/udral/service/actuator/common/sp/Vector31_0_1.h"
#include "uavcan/node/ExecuteCommand_1_1.h"
#include "uavcan/node/GetInfo_1_0.h"
#include "uavcan/node/Heartbeat_1_0.h"
#include "uavcan/pnp/NodeIDAllocationData_1_0.h"
#include "uavcan/register/Access_1_0.h"
#include "uavcan/register/List_1_0.h"

namespace {

// Aborts directly instead of using assert, so the checks also run in a build that defines NDEBUG.
void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The two encodings are compared with each other, never with the input: DSDL decoding accepts
// input that is longer or shorter than the type, so valid input need not match its own
// re-encoding.
template <typename T>
void fuzz_type(const uint8_t* data, size_t size, int8_t (*ser)(const T*, uint8_t*, size_t*), int8_t (*des)(T*, const uint8_t*, size_t*),
               size_t max_size) {
  // Holds indeterminate values until des fills it, so nothing may read it after a failed decode.
  T obj;
  // In and out: the bytes available go in, the bytes used come out.
  size_t consumed = size;
  // A one-byte input leaves size 0, and the decoder then gets null instead of a pointer past the
  // input's end. A refused input is a normal result, not a finding.
  if (des(&obj, size == 0 ? nullptr : data, &consumed) != 0) {
    return;
  }
  check(consumed <= size);
  std::vector<uint8_t> first(max_size);
  // Goes in as the buffer's capacity and comes back as the encoded length, which bounds the second
  // decode.
  size_t first_size = first.size();
  check(ser(&obj, first.data(), &first_size) == 0);
  T again;
  size_t again_consumed = first_size;
  check(des(&again, first.data(), &again_consumed) == 0);
  check(again_consumed == first_size);
  std::vector<uint8_t> second(max_size);
  size_t second_size = second.size();
  check(ser(&again, second.data(), &second_size) == 0);
  // Sizes are compared first, so memcmp stays within both encodings. Comparing the objects
  // themselves would also compare padding and unused array elements.
  check(first_size == second_size && std::memcmp(first.data(), second.data(), first_size) == 0);
}

// Needs data and size in scope where it is used, and builds the function and constant names from
// T.
#define FUZZ(T) fuzz_type<T>(data, size, &T##_serialize_, &T##_deserialize_, T##_SERIALIZATION_BUFFER_SIZE_BYTES_)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  if (input_size == 0) {
    return 0;
  }
  const uint8_t* data = input + 1;
  const size_t size = input_size - 1;
  // For example, a first byte of 0x25 is 37, and 37 % 16 = 5 picks the Access response. Only 15
  // reaches the default.
  switch (input[0] % 16U) {
    case 0:
      FUZZ(uavcan_node_Heartbeat_1_0);
      break;
    case 1:
      FUZZ(uavcan_node_GetInfo_Response_1_0);
      break;
    case 2:
      FUZZ(uavcan_node_ExecuteCommand_Request_1_1);
      break;
    case 3:
      FUZZ(uavcan_node_ExecuteCommand_Response_1_1);
      break;
    case 4:
      FUZZ(uavcan_register_Access_Request_1_0);
      break;
    case 5:
      FUZZ(uavcan_register_Access_Response_1_0);
      break;
    case 6:
      FUZZ(uavcan_register_List_Request_1_0);
      break;
    case 7:
      FUZZ(uavcan_register_List_Response_1_0);
      break;
    case 8:
      FUZZ(uavcan_pnp_NodeIDAllocationData_1_0);
      break;
    case 9:
      FUZZ(reg_udral_service_common_Readiness_0_1);
      break;
    case 10:
      FUZZ(reg_udral_service_actuator_common_sp_Vector31_0_1);
      break;
    case 11:
      FUZZ(reg_udral_service_actuator_common_Feedback_0_1);
      break;
    case 12:
      FUZZ(reg_udral_service_actuator_common_Status_0_1);
      break;
    case 13:
      FUZZ(reg_udral_physics_acoustics_Note_0_1);
      break;
    case 14:
      FUZZ(reg_udral_physics_electricity_PowerTs_0_1);
      break;
    default:
      FUZZ(reg_udral_physics_dynamics_rotation_PlanarTs_0_1);
      break;
  }
  return 0;
}
