// The register Access and List services over the parameter store and the imaginary registers.
#include <cstring>

#include "node/conf/conversion.h"
#include "node/essential/essential.h"
#include "node/time.h"
#include "node/transmit.h"
#include "uavcan/register/Access_1_0.h"
#include "uavcan/register/List_1_0.h"
#include "vexlo_chibios/util/float_int.h"
#include "vexlo_chibios/sys/sys.h"

namespace node::essential {

RegisterAccessHandlerType uavcan_register_Access_1_0_handler;
RegisterListHandlerType uavcan_register_List_1_0_handler;

// A name's position is its List index, so inserting or removing one shifts those after it. The
// number of names must match all_register_names_size: with fewer, the last entries would be empty
// views, and List would send them as an empty name, just as it does for an index past the end.
const std::string_view all_register_names[all_register_names_size] = {
    "uavcan.sub.note_response.id",
    "uavcan.sub.note_response.type",
    "uavcan.sub.setpoint.id",
    "uavcan.sub.setpoint.type",
    "id_in_esc_group",
    "uavcan.sub.readiness.id",
    "uavcan.sub.readiness.type",
    "ttl_milliseconds",
    "uavcan.pub.esc_heartbeat.type",
    "uavcan.pub.feedback.id",
    "uavcan.pub.feedback.type",
    "uavcan.pub.power.id",
    "uavcan.pub.power.type",
    "uavcan.pub.status.id",
    "uavcan.pub.status.type",
    "uavcan.pub.dynamics.id",
    "uavcan.pub.dynamics.type",
    "control_mode_rpm",
    "mot_v_min",
    "mot_v_spinup",
    "mot_spup_vramp_t",
    "mot_dc_accel",
    "mot_dc_slope",
    "mot_num_poles",
    "ctl_dir",
    "mot_rpm_min",
    "mot_i_max",
    "mot_i_max_p",
    "mot_lpf_freq",
    "mot_stop_thres",
    "uavcan.node.id",
};

namespace {

constexpr CanardMicrosecond RESPONSE_DEADLINE_USEC = 1000000;

struct type_name_association {
  std::string_view name;
  std::string_view type_name;
};

// Looked up by the whole register name, suffix included. id_in_esc_group.type needs its own row
// because the general ID rule in handle_possible_imaginary_register_access covers just names whose
// part before .type ends in .id.
constexpr type_name_association types_names[] = {
    {"uavcan.sub.note_response.type", "reg.udral.physics.acoustics.Note.0.1"},
    {"uavcan.sub.readiness.type", "reg.udral.service.common.Readiness.0.1"},
    {"uavcan.sub.setpoint.type", "reg.udral.service.actuator.common.sp.Scalar.0.1"},
    {"id_in_esc_group.type", "uavcan.primitive.scalar.Natural16.1.0"},
    {"uavcan.pub.feedback.type", "reg.udral.service.actuator.common.Feedback.0.1"},
    {"uavcan.pub.power.type", "reg.udral.physics.electricity.PowerTs.0.1"},
    {"uavcan.pub.status.type", "reg.udral.service.actuator.common.Status.0.1"},
    {"uavcan.pub.dynamics.type", "reg.udral.physics.dynamics.rotation.PlanarTs.0.1"},
    {"uavcan.pub.esc_heartbeat.type", "reg.udral.service.common.Heartbeat.0.1"},
};

constexpr std::string_view NODE_DESCRIPTION =
    "Torvin is an advanced open source sensorless PMSM/\nBLDC motor controller firmware designed for use in\n"
    "propulsion systems of electric unmanned aircraft and\nwatercraft.";
constexpr std::string_view ID_TYPE_NAME = "uavcan.primitive.scalar.Natural16.1.0";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool ends_in_id(std::string_view name) { return name.size() > 2 && ends_with(name, ".id"); }

// Copies the characters without a terminating zero; count carries the length. The copy is sized by
// text alone, so text must fit the string's element array, which matters when a longer description
// or type name is added.
void set_string(uavcan_register_Value_1_0& out, std::string_view text) {
  out._tag_ = uavcan_register_Value_1_0_string_TAG_;
  std::memcpy(out.string.value.elements, text.data(), text.size());
  out.string.value.count = text.size();
}

// Converts the bus value for the parameter's type and passes it to the store only on SUCCESS. The
// outcome is not returned to the caller: the requester learns it from the response, for which the
// register is read back.
void write_parameter(const char* name, const uavcan_register_Value_1_0& value, const ConfigParam& descriptor) {
  const conversion::ConversionResponse converted = conversion::extract_any_number(value, descriptor.type);
  switch (converted.conversion_status) {
    case conversion::ConversionStatus::SUCCESS:
      // Bus input: NaN, infinities and huge integers are printed as the board converts them.
      printf("(int) value: %d\n", static_cast<int>(os::truncateSaturating<int32_t>(converted.value)));
      (void)configSet(name, converted.value);  // an invalid value leaves the parameter as it was
      break;
    case conversion::ConversionStatus::WRONG_TYPE:
      printf("Value of this type that cannot be stored in this register.\n");
      break;
    case conversion::ConversionStatus::NOT_SUPPORTED:
      if (value._tag_ == uavcan_register_Value_1_0_empty_TAG_) {
        printf("Read requested.\n");
      } else {
        printf("Value that cannot be stored in any register. This device doesn't support string register values btw.\n");
      }
      break;
  }
}

}  // namespace

std::string_view find_type_name(std::string_view name) {
  std::string_view found;
  for (const type_name_association& row : types_names) {
    if (row.name == name) found = row.type_name;
  }
  return found;
}

// Reads the stored value and puts it in out. A converter found for the name takes precedence over
// the parameter's type and supplies both flags as well. Otherwise the type picks the union member,
// whose _tag_ and count must agree with the element written, or the response would carry a wrong
// value.
RegisterCriteria handle_real_register_access(std::string_view name, uavcan_register_Value_1_0& out, const ConfigParam& descriptor) {
  const bool is_id = ends_in_id(name);
  const float value = configGet(descriptor.name);
  if (const auto converter = node::conf::wrapper::find_converter(name)) {
    const node::conf::wrapper::ConverterReturnType r = (*converter)(value, out);
    return RegisterCriteria{r._mutable, r.persistent};
  }
  switch (descriptor.type) {
    case CONFIG_TYPE_FLOAT:
      printf("Response value: float: %f\n", static_cast<double>(value));
      out._tag_ = uavcan_register_Value_1_0_real64_TAG_;
      out.real64.value.elements[0] = static_cast<double>(value);
      out.real64.value.count = 1;
      break;
    case CONFIG_TYPE_INT: {
      // Going through int64_t keeps negative values defined: -1.0 becomes -1 and then wraps to
      // 65535, whereas converting a float of -1 straight to uint16_t is undefined.
      const auto as_u16 = static_cast<uint16_t>(static_cast<int64_t>(value));
      printf("Response type: int: %d\n", as_u16);
      if (is_id) {
        out._tag_ = uavcan_register_Value_1_0_natural16_TAG_;
        out.natural16.value.elements[0] = as_u16;
        out.natural16.value.count = 1;
      } else {
        out._tag_ = uavcan_register_Value_1_0_integer64_TAG_;
        out.integer64.value.elements[0] = static_cast<int64_t>(value);
        out.integer64.value.count = 1;
      }
      break;
    }
    case CONFIG_TYPE_BOOL:
      printf("Response type: bool\n");
      printf("The value that is being saved into a boolean: %d\n", static_cast<int>(value));
      out._tag_ = uavcan_register_Value_1_0_bit_TAG_;
      // Bits are packed, so a helper sets bit 0, and count gives the number of bits, not bytes.
      // Any nonzero value reads as true.
      uavcan_primitive_array_Bit_1_0_set_bit_(&out.bit, 0, value != 0.0F);
      out.bit.value.count = 1;
      printf("nunavutSetBit %d\n", 0);
      break;
  }
  // Every parameter is written through this service and kept by the store command.
  return RegisterCriteria{true, true};
}

// Answers names the store does not know. The description is tried first, then .type names: the
// table, then the ID rule. For uavcan.sub.setpoint.id.type the table has no row, but the stripped
// name uavcan.sub.setpoint.id ends in .id, so the answer is the Natural16 type name. Where nothing
// matches, out stays as the caller prepared it.
RegisterCriteria handle_possible_imaginary_register_access(std::string_view name, uavcan_register_Value_1_0& out) {
  constexpr std::string_view TYPE_SUFFIX = ".type";
  if (name == "uavcan.node.description") {
    set_string(out, NODE_DESCRIPTION);
    return RegisterCriteria{false, true};
  }
  if (name.size() > 4 && ends_with(name, TYPE_SUFFIX)) {
    const std::string_view type_name = find_type_name(name);
    if (!type_name.empty()) {
      set_string(out, type_name);
      return RegisterCriteria{false, true};  // fixed by the firmware: a write changes nothing
    }
    if (ends_in_id(name.substr(0, name.size() - TYPE_SUFFIX.size()))) {
      set_string(out, ID_TYPE_NAME);
      return RegisterCriteria{false, true};
    }
    printf("Access returns with empty value\n");
    return RegisterCriteria{true, true};
  }
  return RegisterCriteria{false, false};
}

RegisterCriteria get_response_value(std::string_view name, uavcan_register_Value_1_0& out) {
  ConfigParam descriptor{};
  // A zero return means the name is a parameter, so a parameter hides an imaginary register of the
  // same name. name.data() is used as a C string, hence the view must cover a zero-terminated
  // buffer.
  if (configGetDescr(name.data(), &descriptor) == 0) return handle_real_register_access(name, out, descriptor);
  return handle_possible_imaginary_register_access(name, out);
}

bool respond_to_access(node::state::State& state, std::string_view name, const CanardRxTransfer& request) {
  uavcan_register_Access_Response_1_0 response{};
  // Set before the lookup because an unknown name leaves the value alone: the requester then gets
  // an empty value, which marks a register that does not exist.
  response.value._tag_ = uavcan_register_Value_1_0_empty_TAG_;
  const RegisterCriteria criteria = get_response_value(name, response.value);
  response._mutable = criteria._mutable;
  response.persistent = criteria.persistent;
  uint8_t buffer[uavcan_register_Access_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  const auto size = serialize_message(uavcan_register_Access_Response_1_0_serialize_, response, buffer, sizeof buffer);
  if (!size.has_value()) return true;  // not with the values built above
  printf("Serialized.\n");
  push_to_all_interfaces(state, get_monotonic_microseconds() + RESPONSE_DEADLINE_USEC, response_metadata(request), *size, buffer);
  printf("Responded.\n");
  return true;
}

// A write is done first and the response is then built by a fresh read, so the requester sees what
// the store holds now: the new value, or the old one if the write was refused. A request that
// fails to deserialize or has an empty name gets no response.
void RegisterAccessHandlerType::operator()(node::state::State& state, CanardRxTransfer* transfer) {
  uavcan_register_Access_Request_1_0 request{};
  size_t size = transfer->payload_size;
  if (uavcan_register_Access_Request_1_0_deserialize_(&request, static_cast<const uint8_t*>(transfer->payload), &size) < 0) {
    return;
  }
  if (request.name.name.count == 0) return;
  // One byte longer than the longest name and all zero, so that even a name of full length ends in
  // a zero for the C-string calls below.
  char name[uavcan_register_Name_1_0_name_ARRAY_CAPACITY_ + 1] = {};
  std::memcpy(name, request.name.name.elements, request.name.name.count);
  printf("\n\nAccess handler: %s\n", name);
  ConfigParam descriptor{};
  if (configGetDescr(name, &descriptor) == 0) write_parameter(name, request.value, descriptor);
  respond_to_access(state, std::string_view(name), *transfer);
}

void RegisterListHandlerType::operator()(node::state::State& state, CanardRxTransfer* transfer) {
  uavcan_register_List_Request_1_0 request{};
  size_t size = transfer->payload_size;
  if (uavcan_register_List_Request_1_0_deserialize_(&request, static_cast<const uint8_t*>(transfer->payload), &size) < 0) {
    return;
  }
  printf("Current index: %d\n", request.index);
  uavcan_register_List_Response_1_0 response{};
  // Index 30 gives uavcan.node.id. Index 31 fails this test, and the zero-initialised response
  // goes out with an empty name, which tells a client counting up from 0 that the list has ended.
  if (request.index < all_register_names_size) {
    const std::string_view name = all_register_names[request.index];
    std::memcpy(response.name.name.elements, name.data(), name.size());
    response.name.name.count = name.size();
  }
  uint8_t buffer[uavcan_register_List_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  const auto serialized = serialize_message(uavcan_register_List_Response_1_0_serialize_, response, buffer, sizeof buffer);
  if (!serialized.has_value()) return;
  push_to_all_interfaces(state, get_monotonic_microseconds() + RESPONSE_DEADLINE_USEC, response_metadata(*transfer), *serialized, buffer);
}

}  // namespace node::essential
