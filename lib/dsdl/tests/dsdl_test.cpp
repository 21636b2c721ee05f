// DSDL codecs: against pycyphal's serialized objects (tests/vectors) and on their own edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "vector_file.h"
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

// Type-erased codec of one type, looked up by its DSDL name.
struct Codec {
  // Sizes the raw storage for a decoded object and bounds the whole-object memcmp.
  size_t object_size;
  // Upper limit for the bytes of a vector; it also sizes the output buffer and the zero-padded
  // input.
  size_t max_serialized_size;
  // The size works both ways: bytes available on entry, bytes consumed after success. The result
  // is 0 or a negated DSDL_ERROR code.
  std::function<int8_t(void*, const uint8_t*, size_t*)> decode;
  // Here the size is the buffer's capacity on entry and the encoded length after success.
  std::function<int8_t(const void*, uint8_t*, size_t*)> encode;
};

// Wraps the typed function pair in lambdas that cast the void pointer back to T. The caller must
// therefore pass storage that is large enough and aligned for T, which Object provides.
template <typename T>
Codec codec_of(int8_t (*ser)(const T*, uint8_t*, size_t*), int8_t (*des)(T*, const uint8_t*, size_t*), size_t max) {
  return {sizeof(T), max, [des](void* o, const uint8_t* b, size_t* n) { return des(static_cast<T*>(o), b, n); },
          [ser](const void* o, uint8_t* b, size_t* n) { return ser(static_cast<const T*>(o), b, n); }};
}

// Pastes the generated suffixes onto the type name, so one table entry cannot mix the functions or
// buffer size of two types.
#define CODEC(name, T) \
  { name, codec_of<T>(&T##_serialize_, &T##_deserialize_, T##_SERIALIZATION_BUFFER_SIZE_BYTES_) }

// The table is built on the first call and lives until the program ends. Keys must equal the type
// names in the vector file; a service has separate entries for its request and its response.
const std::map<std::string, Codec>& codecs() {
  static const std::map<std::string, Codec> table = {
      CODEC("uavcan.node.Health.1.0", uavcan_node_Health_1_0),
      CODEC("uavcan.node.Mode.1.0", uavcan_node_Mode_1_0),
      CODEC("uavcan.node.Version.1.0", uavcan_node_Version_1_0),
      CODEC("uavcan.node.ID.1.0", uavcan_node_ID_1_0),
      CODEC("uavcan.node.Heartbeat.1.0", uavcan_node_Heartbeat_1_0),
      CODEC("uavcan.node.GetInfo.1.0.Request", uavcan_node_GetInfo_Request_1_0),
      CODEC("uavcan.node.GetInfo.1.0.Response", uavcan_node_GetInfo_Response_1_0),
      CODEC("uavcan.node.ExecuteCommand.1.1.Request", uavcan_node_ExecuteCommand_Request_1_1),
      CODEC("uavcan.node.ExecuteCommand.1.1.Response", uavcan_node_ExecuteCommand_Response_1_1),
      CODEC("uavcan.primitive.String.1.0", uavcan_primitive_String_1_0),
      CODEC("uavcan.primitive.Unstructured.1.0", uavcan_primitive_Unstructured_1_0),
      CODEC("uavcan.primitive.array.Bit.1.0", uavcan_primitive_array_Bit_1_0),
      CODEC("uavcan.primitive.array.Integer64.1.0", uavcan_primitive_array_Integer64_1_0),
      CODEC("uavcan.primitive.array.Integer32.1.0", uavcan_primitive_array_Integer32_1_0),
      CODEC("uavcan.primitive.array.Integer16.1.0", uavcan_primitive_array_Integer16_1_0),
      CODEC("uavcan.primitive.array.Integer8.1.0", uavcan_primitive_array_Integer8_1_0),
      CODEC("uavcan.primitive.array.Natural64.1.0", uavcan_primitive_array_Natural64_1_0),
      CODEC("uavcan.primitive.array.Natural32.1.0", uavcan_primitive_array_Natural32_1_0),
      CODEC("uavcan.primitive.array.Natural16.1.0", uavcan_primitive_array_Natural16_1_0),
      CODEC("uavcan.primitive.array.Natural8.1.0", uavcan_primitive_array_Natural8_1_0),
      CODEC("uavcan.primitive.array.Real64.1.0", uavcan_primitive_array_Real64_1_0),
      CODEC("uavcan.primitive.array.Real32.1.0", uavcan_primitive_array_Real32_1_0),
      CODEC("uavcan.primitive.array.Real16.1.0", uavcan_primitive_array_Real16_1_0),
      CODEC("uavcan.register.Name.1.0", uavcan_register_Name_1_0),
      CODEC("uavcan.register.Value.1.0", uavcan_register_Value_1_0),
      CODEC("uavcan.register.Access.1.0.Request", uavcan_register_Access_Request_1_0),
      CODEC("uavcan.register.Access.1.0.Response", uavcan_register_Access_Response_1_0),
      CODEC("uavcan.register.List.1.0.Request", uavcan_register_List_Request_1_0),
      CODEC("uavcan.register.List.1.0.Response", uavcan_register_List_Response_1_0),
      CODEC("uavcan.time.SynchronizedTimestamp.1.0", uavcan_time_SynchronizedTimestamp_1_0),
      CODEC("uavcan.pnp.NodeIDAllocationData.1.0", uavcan_pnp_NodeIDAllocationData_1_0),
      CODEC("reg.udral.service.common.Readiness.0.1", reg_udral_service_common_Readiness_0_1),
      CODEC("reg.udral.service.common.Heartbeat.0.1", reg_udral_service_common_Heartbeat_0_1),
      CODEC("reg.udral.service.actuator.common.sp.Vector31.0.1", reg_udral_service_actuator_common_sp_Vector31_0_1),
      CODEC("reg.udral.service.actuator.common.FaultFlags.0.1", reg_udral_service_actuator_common_FaultFlags_0_1),
      CODEC("reg.udral.service.actuator.common.Feedback.0.1", reg_udral_service_actuator_common_Feedback_0_1),
      CODEC("reg.udral.service.actuator.common.Status.0.1", reg_udral_service_actuator_common_Status_0_1),
      CODEC("reg.udral.physics.acoustics.Note.0.1", reg_udral_physics_acoustics_Note_0_1),
      CODEC("reg.udral.physics.electricity.PowerTs.0.1", reg_udral_physics_electricity_PowerTs_0_1),
      CODEC("reg.udral.physics.dynamics.rotation.PlanarTs.0.1", reg_udral_physics_dynamics_rotation_PlanarTs_0_1),
  };
  return table;
}

// The file is read once, on first use. References into the result stay valid for the whole run,
// which vector_bytes relies on when it returns one.
const std::vector<vectors::SerializedCase>& all_vectors() {
  static const auto cases = vectors::read_dsdl_vectors();
  return cases;
}

// Storage for one decoded object of any type.
struct Object {
  // Rounds the byte count up to whole max_align_t units, which gives alignment fit for the C
  // structs, and adds a spare unit. With 16-byte units an object of 20 bytes takes (20 + 15) / 16
  // + 1 = 3.
  explicit Object(size_t size) : storage((size + sizeof(max_align_t) - 1) / sizeof(max_align_t) + 1) {}
  // Hands out raw memory; no constructor or destructor of the decoded type runs, so this suits
  // only plain C structs.
  void* get() { return storage.data(); }
  std::vector<max_align_t> storage;
};

// Checks coverage both ways: a vector whose type has no codec fails, and so does a codec with
// fewer than 12 vectors. A type added to the table therefore needs new vectors too.
TEST(DsdlVectors, EveryTypeIsCoveredByPycyphalVectors) {
  std::map<std::string, int> per_type;
  for (const auto& v : all_vectors()) {
    ASSERT_TRUE(codecs().count(v.type)) << "no codec for " << v.type;
    per_type[v.type]++;
  }
  for (const auto& [name, codec] : codecs()) {
    // Indexing the map creates a zero for a type that has no vectors, so such a type fails the
    // comparison instead of throwing.
    EXPECT_GE(per_type[name], 12) << name;
  }
}

// Decoding pycyphal's bytes consumes all of them, and encoding the result gives them back.
TEST(DsdlVectors, PycyphalBytesRoundTrip) {
  for (const auto& v : all_vectors()) {
    SCOPED_TRACE(v.type + " " + v.name);
    const Codec& codec = codecs().at(v.type);
    ASSERT_LE(v.bytes.size(), codec.max_serialized_size);
    Object obj(codec.object_size);
    // Must be set before the call, as it tells the decoder how many bytes it may read, and is then
    // overwritten with the number consumed.
    size_t size = v.bytes.size();
    ASSERT_EQ(codec.decode(obj.get(), v.bytes.data(), &size), 0);
    EXPECT_EQ(size, v.bytes.size());
    // One byte beyond the maximum, filled with a marker. If encode reported more bytes than it
    // wrote, the leftover 0xEE would remain after the resize and show up in the comparison.
    std::vector<uint8_t> out(codec.max_serialized_size + 1, 0xEE);
    size = out.size();
    ASSERT_EQ(codec.encode(obj.get(), out.data(), &size), 0);
    out.resize(size);
    EXPECT_EQ(out, v.bytes);
  }
}

// Input cut short reads exactly as if the missing bytes were zero.
TEST(DsdlVectors, ShortInputIsZeroExtended) {
  for (const auto& v : all_vectors()) {
    const Codec& codec = codecs().at(v.type);
    // The step grows with the position: cuts fall at 0, 1, 2 and so on up to 8, then at 10, 12,
    // 14, 16, 19. Short vectors are cut at each byte while long ones stay quick. An empty vector
    // has nothing to cut and is skipped.
    for (size_t cut = 0; cut < v.bytes.size(); cut += 1 + cut / 8) {
      SCOPED_TRACE(v.type + " " + v.name + " cut at " + std::to_string(cut));
      std::vector<uint8_t> padded(v.bytes.begin(), v.bytes.begin() + static_cast<ptrdiff_t>(cut));
      const std::vector<uint8_t> prefix = padded;
      // Filling up to the type's maximum gives the second decoder real zero bytes wherever the
      // first one runs out of input.
      padded.resize(codec.max_serialized_size, 0);
      Object short_obj(codec.object_size);
      Object padded_obj(codec.object_size);
      size_t short_size = prefix.size();
      size_t padded_size = padded.size();
      // An empty vector may return a null or a non-null data pointer, so null is passed explicitly
      // to pin down the case of no buffer and size 0.
      const int8_t short_result = codec.decode(short_obj.get(), prefix.empty() ? nullptr : prefix.data(), &short_size);
      const int8_t padded_result = codec.decode(padded_obj.get(), padded.data(), &padded_size);
      // The results need not be success: a cut may leave input that is refused, and then both
      // decoders must refuse it with the same code.
      ASSERT_EQ(short_result, padded_result);
      // The implied zeros must not be counted as consumed input.
      EXPECT_LE(short_size, prefix.size());
      if (short_result == 0) {
        // Compares the full struct, including array elements beyond the count and union members
        // that were not selected, so leftovers there would be noticed as well.
        EXPECT_EQ(std::memcmp(short_obj.get(), padded_obj.get(), codec.object_size), 0);
      }
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Named cases: the same objects as tools/gen_vectors.py, built field by field.

const std::vector<uint8_t>& vector_bytes(const std::string& type, const std::string& name) {
  for (const auto& v : all_vectors()) {
    if (v.type == type && v.name == name) {
      return v.bytes;
    }
  }
  // Lets the function return a valid reference after a missing vector. The failure is already
  // recorded, so the caller can carry on; being static, the bytes outlive the call.
  static const std::vector<uint8_t> kNone{0xDE, 0xAD};
  ADD_FAILURE() << "missing vector " << type << " " << name;
  return kNone;
}

// Objects are cleared with memset (as the decoder does), so whole-object comparison is exact.
template <typename T>
T zeroed() {
  T obj;
  // Clears padding bytes too, which brace initialization need not do. T has to be trivially
  // copyable for this.
  std::memset(&obj, 0, sizeof(obj));
  return obj;
}

// Ties field names to byte positions. A round trip alone would still pass if write and read
// swapped the same two fields; here the object is filled by name and compared with independently
// produced bytes in both directions.
template <typename T>
void check_named(const std::string& type, const std::string& name, const T& expected, int8_t (*ser)(const T*, uint8_t*, size_t*),
                 int8_t (*des)(T*, const uint8_t*, size_t*)) {
  SCOPED_TRACE(type + " " + name);
  const std::vector<uint8_t>& bytes = vector_bytes(type, name);
  // Roomier than the largest access request, which takes 515 bytes.
  std::vector<uint8_t> out(600);
  size_t size = out.size();
  ASSERT_EQ(ser(&expected, out.data(), &size), 0);
  out.resize(size);
  EXPECT_EQ(out, bytes);
  T decoded = zeroed<T>();
  size = bytes.size();
  ASSERT_EQ(des(&decoded, bytes.data(), &size), 0);
  // Comparing bytes rather than values lets NaN fields match, since NaN never equals itself. It
  // also tells -0.0 from 0.0.
  EXPECT_EQ(std::memcmp(&decoded, &expected, sizeof(T)), 0) << "decoded fields differ";
}

// Passing T explicitly keeps the object, the functions and the template argument on the same type.
#define CHECK_NAMED(type_name, case_name, T, obj) check_named<T>(type_name, case_name, obj, &T##_serialize_, &T##_deserialize_)

// Copies without a terminator and without a bounds check, so the text must fit the array. A
// literal passed here ends at its first zero byte when it is converted to std::string, so binary
// data containing zeros would be shortened.
template <typename Array>
void set_bytes(Array& array, const std::string& text) {
  std::memcpy(array.elements, text.data(), text.size());
  array.count = text.size();
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(DsdlNamed, NodeTypes) {
  auto hb = zeroed<uavcan_node_Heartbeat_1_0>();
  // Four different bytes, so a wrong byte order cannot go unnoticed.
  hb.uptime = 0x12345678;
  hb.health.value = uavcan_node_Health_1_0_CAUTION;
  hb.mode.value = uavcan_node_Mode_1_0_SOFTWARE_UPDATE;
  hb.vendor_specific_status_code = 0xAB;
  CHECK_NAMED("uavcan.node.Heartbeat.1.0", "typical", uavcan_node_Heartbeat_1_0, hb);

  CHECK_NAMED("uavcan.node.GetInfo.1.0.Request", "empty", uavcan_node_GetInfo_Request_1_0, zeroed<uavcan_node_GetInfo_Request_1_0>());

  auto info = zeroed<uavcan_node_GetInfo_Response_1_0>();
  info.protocol_version = {1, 0};
  info.hardware_version = {1, 3};
  info.software_version = {3, 0};
  info.software_vcs_revision_id = 0x0123456789ABCDEFULL;
  for (uint8_t i = 0; i < 16; i++) {
    // Gives 0x00, 0x11, 0x22 up to 15 * 17 = 0xFF, so the sixteen bytes all differ and the last
    // still fits.
    info.unique_id[i] = static_cast<uint8_t>(i * 17);
  }
  set_bytes(info.name, "io.torvin.esc");
  info.software_image_crc.elements[0] = 0xDEADBEEFCAFEF00DULL;
  // This array holds at most one element, so the count acts as a presence flag: 0 for no CRC, 1
  // for one.
  info.software_image_crc.count = 1;
  set_bytes(info.certificate_of_authenticity, "\x01\x02\x03");
  CHECK_NAMED("uavcan.node.GetInfo.1.0.Response", "full", uavcan_node_GetInfo_Response_1_0, info);

  auto cmd = zeroed<uavcan_node_ExecuteCommand_Request_1_1>();
  cmd.command = uavcan_node_ExecuteCommand_Request_1_1_COMMAND_BEGIN_SOFTWARE_UPDATE;
  set_bytes(cmd.parameter, "/fw/torvin.bin");
  CHECK_NAMED("uavcan.node.ExecuteCommand.1.1.Request", "update", uavcan_node_ExecuteCommand_Request_1_1, cmd);
  auto status = zeroed<uavcan_node_ExecuteCommand_Response_1_1>();
  status.status = uavcan_node_ExecuteCommand_Response_1_1_STATUS_BAD_STATE;
  CHECK_NAMED("uavcan.node.ExecuteCommand.1.1.Response", "bad_state", uavcan_node_ExecuteCommand_Response_1_1, status);

  auto pnp = zeroed<uavcan_pnp_NodeIDAllocationData_1_0>();
  // The count stays zero from the clearing, which is the form without an ID. The same object is
  // then reused with a new hash and one ID.
  pnp.unique_id_hash = 0xA1B2C3D4E5F6ULL;
  CHECK_NAMED("uavcan.pnp.NodeIDAllocationData.1.0", "request", uavcan_pnp_NodeIDAllocationData_1_0, pnp);
  pnp.unique_id_hash = 0x123456789ABCULL;
  pnp.allocated_node_id.count = 1;
  pnp.allocated_node_id.elements[0].value = 125;
  CHECK_NAMED("uavcan.pnp.NodeIDAllocationData.1.0", "response", uavcan_pnp_NodeIDAllocationData_1_0, pnp);
}

TEST(DsdlNamed, RegisterTypes) {
  auto write = zeroed<uavcan_register_Access_Request_1_0>();
  set_bytes(write.name.name, "uavcan.pub.feedback.id");
  // The tag has to match the member filled in below, because encoding follows the tag alone and
  // ignores the other members.
  write.value._tag_ = uavcan_register_Value_1_0_natural16_TAG_;
  write.value.natural16.value.elements[0] = 100;
  write.value.natural16.value.count = 1;
  CHECK_NAMED("uavcan.register.Access.1.0.Request", "write_natural16", uavcan_register_Access_Request_1_0, write);

  auto bits = zeroed<uavcan_register_Access_Request_1_0>();
  set_bytes(bits.name.name, "control_mode_rpm");
  bits.value._tag_ = uavcan_register_Value_1_0_bit_TAG_;
  // Setting bits does not change the count, so it is set by hand. Bits 0 and 2 out of three are
  // packed lowest first into the value byte 0x05.
  bits.value.bit.value.count = 3;
  uavcan_primitive_array_Bit_1_0_set_bit_(&bits.value.bit, 0, true);
  uavcan_primitive_array_Bit_1_0_set_bit_(&bits.value.bit, 2, true);
  CHECK_NAMED("uavcan.register.Access.1.0.Request", "bits", uavcan_register_Access_Request_1_0, bits);

  auto real = zeroed<uavcan_register_Access_Response_1_0>();
  real.timestamp.microsecond = 0x00123456789ABCULL;
  real._mutable = true;
  real.value._tag_ = uavcan_register_Value_1_0_real64_TAG_;
  real.value.real64.value.elements[0] = 12.5;
  real.value.real64.value.elements[1] = -0.25;
  real.value.real64.value.count = 2;
  CHECK_NAMED("uavcan.register.Access.1.0.Response", "real64", uavcan_register_Access_Response_1_0, real);

  auto text = zeroed<uavcan_register_Access_Response_1_0>();
  // The previous response sets only the mutable flag and this one only the persistent flag, so the
  // pair would reveal the two bits being swapped.
  text.persistent = true;
  text.value._tag_ = uavcan_register_Value_1_0_string_TAG_;
  set_bytes(text.value.string.value, "reg.udral.service.actuator.common.sp.Scalar.0.1");
  CHECK_NAMED("uavcan.register.Access.1.0.Response", "string", uavcan_register_Access_Response_1_0, text);

  auto list = zeroed<uavcan_register_List_Request_1_0>();
  list.index = 31;
  CHECK_NAMED("uavcan.register.List.1.0.Request", "last", uavcan_register_List_Request_1_0, list);
  auto name = zeroed<uavcan_register_List_Response_1_0>();
  set_bytes(name.name.name, "uavcan.node.id");
  CHECK_NAMED("uavcan.register.List.1.0.Response", "node_id", uavcan_register_List_Response_1_0, name);

  auto half = zeroed<uavcan_register_Value_1_0>();
  half._tag_ = uavcan_register_Value_1_0_real16_TAG_;
  // These values are exact in half precision, so decoding gives back identical floats. They
  // include the largest finite half (65504), the smallest normal (2^-14), the smallest subnormal
  // (2^-24), both infinities and NaN.
  const float halves[] = {1.0F, -2.5F, 65504.0F, 0x1p-14F, 0x1p-24F, 0.0999755859375F /* 0.1 in half */, INFINITY, -INFINITY, kNan, 1.0F};
  std::copy(std::begin(halves), std::end(halves), half.real16.value.elements);
  half.real16.value.count = std::size(halves);
  CHECK_NAMED("uavcan.register.Value.1.0", "real16", uavcan_register_Value_1_0, half);
  // Encoding rounds to nearest even: 0.1 and 1 + 2^-11 (a tie) give the vector's halves.
  half.real16.value.elements[5] = 0.1F;
  half.real16.value.elements[9] = 1.0F + 0x1p-11F;
  std::vector<uint8_t> out(300);
  size_t size = out.size();
  // Encoding is checked on its own here: after rounding, decoding could not return the original
  // 0.1F.
  ASSERT_EQ(uavcan_register_Value_1_0_serialize_(&half, out.data(), &size), 0);
  out.resize(size);
  EXPECT_EQ(out, vector_bytes("uavcan.register.Value.1.0", "real16"));

  auto ints = zeroed<uavcan_register_Value_1_0>();
  ints._tag_ = uavcan_register_Value_1_0_integer64_TAG_;
  // A negative element exercises the sign handling: -1 is eight bytes of FF.
  ints.integer64.value.elements[0] = -1;
  ints.integer64.value.elements[1] = 14;
  ints.integer64.value.count = 2;
  CHECK_NAMED("uavcan.register.Value.1.0", "integer64", uavcan_register_Value_1_0, ints);
  // A cleared value has tag 0, so it is a valid empty value that encodes to the tag byte alone.
  CHECK_NAMED("uavcan.register.Value.1.0", "empty", uavcan_register_Value_1_0, zeroed<uavcan_register_Value_1_0>());
}

TEST(DsdlNamed, UdralTypes) {
  auto ready = zeroed<reg_udral_service_common_Readiness_0_1>();
  ready.value = reg_udral_service_common_Readiness_0_1_ENGAGED;
  CHECK_NAMED("reg.udral.service.common.Readiness.0.1", "engaged", reg_udral_service_common_Readiness_0_1, ready);

  auto setpoint = zeroed<reg_udral_service_actuator_common_sp_Vector31_0_1>();
  for (int i = 0; i < 31; i++) {
    // Runs from -7.0 through 0.0 at index 14 to 8.0 at index 30. All steps are exact in binary
    // floating point and all elements differ, so rounding cannot blur the result and a misplaced
    // element shows.
    setpoint.value[i] = static_cast<float>(i) * 0.5F - 7.0F;
  }
  CHECK_NAMED("reg.udral.service.actuator.common.sp.Vector31.0.1", "ramp", reg_udral_service_actuator_common_sp_Vector31_0_1, setpoint);

  auto feedback = zeroed<reg_udral_service_actuator_common_Feedback_0_1>();
  feedback.heartbeat.readiness.value = 3;
  feedback.heartbeat.health.value = 2;
  feedback.demand_factor_pct = -5;
  CHECK_NAMED("reg.udral.service.actuator.common.Feedback.0.1", "braking", reg_udral_service_actuator_common_Feedback_0_1, feedback);

  auto status = zeroed<reg_udral_service_actuator_common_Status_0_1>();
  status.motor_temperature.kelvin = kNan;
  status.controller_temperature.kelvin = 300.15F;
  status.error_count = 0xDEADBEEF;
  status.fault_flags.overload = true;
  status.fault_flags.configuration = true;
  status.fault_flags.other = true;
  CHECK_NAMED("reg.udral.service.actuator.common.Status.0.1", "faults", reg_udral_service_actuator_common_Status_0_1, status);

  auto note = zeroed<reg_udral_physics_acoustics_Note_0_1>();
  note.frequency.hertz = 440.0F;
  note.duration.second = 0.25F;
  note.acoustic_power.watt = 1.5F;
  CHECK_NAMED("reg.udral.physics.acoustics.Note.0.1", "a4", reg_udral_physics_acoustics_Note_0_1, note);

  auto power = zeroed<reg_udral_physics_electricity_PowerTs_0_1>();
  power.value.current.ampere = 1.25F;
  power.value.voltage.volt = 16.5F;
  CHECK_NAMED("reg.udral.physics.electricity.PowerTs.0.1", "bus", reg_udral_physics_electricity_PowerTs_0_1, power);

  auto dynamics = zeroed<reg_udral_physics_dynamics_rotation_PlanarTs_0_1>();
  // Fourteen hex digits set all 56 bits of the field, the largest timestamp it can carry.
  dynamics.timestamp.microsecond = 0xFFFFFFFFFFFFFFULL;
  dynamics.value.kinematics.angular_position.radian = kNan;
  dynamics.value.kinematics.angular_velocity.radian_per_second = 6.2831855F;
  dynamics.value.kinematics.angular_acceleration.radian_per_second_per_second = -1.0F;
  dynamics.value._torque.newton_meter = kNan;
  CHECK_NAMED("reg.udral.physics.dynamics.rotation.PlanarTs.0.1", "spinning", reg_udral_physics_dynamics_rotation_PlanarTs_0_1, dynamics);
}

// ------------------------------------------------------------------------------------------------
// Malformed input and caller mistakes

TEST(DsdlErrors, MalformedInputIsRejected) {
  struct Case {
    const char* what;
    const char* type;
    std::vector<uint8_t> bytes;
    int8_t error;
  };
  const int8_t kBadLength = -DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH;
  const int8_t kBadTag = -DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG;
  // The bytes before the name are 2 for each of three versions, 8 for the revision and 16 for the
  // unique ID, 30 in total. The next byte is the name length, and 51 is one above the capacity.
  std::vector<uint8_t> info_name_51(30, 0);
  info_name_51.push_back(51);
  // One zero more than above: byte 30 is now an empty name, so the pushed byte lands on the CRC
  // count.
  std::vector<uint8_t> info_crc_2(31, 0);
  info_crc_2.push_back(2);
  // Most inputs stop right after the offending count or tag; as missing bytes read as zero, the
  // error has to come from the value itself. Multi-byte counts are little-endian, so 01 01 is 257.
  // In the last row 0 is an empty name, 10 the natural16 tag and 129 one element too many.
  const Case cases[] = {
      {"GetInfo name of 51 bytes", "uavcan.node.GetInfo.1.0.Response", info_name_51, kBadLength},
      {"GetInfo two image CRCs", "uavcan.node.GetInfo.1.0.Response", info_crc_2, kBadLength},
      {"allocation with two IDs", "uavcan.pnp.NodeIDAllocationData.1.0", {1, 2, 3, 4, 5, 6, 2, 1, 0, 2, 0}, kBadLength},
      {"string of 257 bytes", "uavcan.primitive.String.1.0", {0x01, 0x01}, kBadLength},
      {"bit array of 2049 bits", "uavcan.primitive.array.Bit.1.0", {0x01, 0x08}, kBadLength},
      {"integer64 array of 33", "uavcan.primitive.array.Integer64.1.0", {33}, kBadLength},
      {"value tag 15", "uavcan.register.Value.1.0", {15}, kBadTag},
      {"value tag 255", "uavcan.register.Value.1.0", {255, 0, 0}, kBadTag},
      {"access request with tag 15", "uavcan.register.Access.1.0.Request", {1, 'a', 15}, kBadTag},
      {"access request, natural16 array of 129", "uavcan.register.Access.1.0.Request", {0, 10, 129}, kBadLength},
  };
  for (const Case& c : cases) {
    const Codec& codec = codecs().at(c.type);
    Object obj(codec.object_size);
    size_t size = c.bytes.size();
    // EXPECT rather than ASSERT, so one wrong code does not hide the remaining cases.
    EXPECT_EQ(codec.decode(obj.get(), c.bytes.data(), &size), c.error) << c.what;
  }
}

TEST(DsdlErrors, SerializationChecksCountsTagsAndRoom) {
  auto value = zeroed<uavcan_register_Value_1_0>();
  uint8_t buf[uavcan_register_Value_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_];
  size_t size = sizeof(buf);
  // Tags count from zero, so the option count is the first number without a member.
  value._tag_ = uavcan_register_Value_1_0_UNION_OPTION_COUNT_;
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, buf, &size), -DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG);
  value._tag_ = uavcan_register_Value_1_0_natural16_TAG_;
  value.natural16.value.count = uavcan_primitive_array_Natural16_1_0_value_ARRAY_CAPACITY_ + 1;
  // The size is an in-out argument, so it is set again before a call whose result depends on the
  // room available.
  size = sizeof(buf);
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, buf, &size), -DSDL_ERROR_REPRESENTATION_BAD_ARRAY_LENGTH);
  value.natural16.value.count = 3;  // 1 tag + 1 length + 6 bytes
  // One byte short of the 8 needed; the next call offers exactly 8 and must succeed.
  size = 7;
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, buf, &size), -DSDL_ERROR_SERIALIZATION_BUFFER_TOO_SMALL);
  size = 8;
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, buf, &size), 0);
  EXPECT_EQ(size, 8U);

  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(nullptr, buf, &size), -DSDL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, buf, nullptr), -DSDL_ERROR_INVALID_ARGUMENT);
  // A null buffer is an invalid argument while the size is above zero. With size 0, decoding
  // accepts null, as the end of this test shows.
  size = 1;
  EXPECT_EQ(uavcan_register_Value_1_0_serialize_(&value, nullptr, &size), -DSDL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(uavcan_register_Value_1_0_deserialize_(&value, nullptr, &size), -DSDL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(uavcan_register_Value_1_0_deserialize_(nullptr, buf, &size), -DSDL_ERROR_INVALID_ARGUMENT);
  // No input at all is valid: every field reads as zero (tag 0, empty).
  size = 0;
  // A stale tag is planted first, so reading back tag 0 proves that decoding overwrote it.
  value._tag_ = 9;
  EXPECT_EQ(uavcan_register_Value_1_0_deserialize_(&value, nullptr, &size), 0);
  EXPECT_EQ(value._tag_, uavcan_register_Value_1_0_empty_TAG_);
  EXPECT_EQ(size, 0U);
}

TEST(DsdlSizes, LargestObjectsFillTheirBuffersExactly) {
  auto info = zeroed<uavcan_node_GetInfo_Response_1_0>();
  // Only the counts matter for the length; the elements stay zero but are still written.
  info.name.count = uavcan_node_GetInfo_Response_1_0_name_ARRAY_CAPACITY_;
  info.software_image_crc.count = 1;
  info.certificate_of_authenticity.count = uavcan_node_GetInfo_Response_1_0_certificate_of_authenticity_ARRAY_CAPACITY_;
  uint8_t buf[600];
  // Offers the type's declared maximum instead of the whole array, so encoding fails if that
  // constant is too small.
  size_t size = uavcan_node_GetInfo_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_;
  ASSERT_EQ(uavcan_node_GetInfo_Response_1_0_serialize_(&info, buf, &size), 0);
  // 30 fixed bytes, 1 + 50 for the name, 1 + 8 for the CRC and 1 + 222 for the certificate.
  EXPECT_EQ(size, 313U);

  auto request = zeroed<uavcan_register_Access_Request_1_0>();
  request.name.name.count = uavcan_register_Name_1_0_name_ARRAY_CAPACITY_;
  request.value._tag_ = uavcan_register_Value_1_0_string_TAG_;
  request.value.string.value.count = uavcan_primitive_String_1_0_value_ARRAY_CAPACITY_;
  size = uavcan_register_Access_Request_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_;
  ASSERT_EQ(uavcan_register_Access_Request_1_0_serialize_(&request, buf, &size), 0);
  // Name 1 + 255, then the value as 1 tag byte, 2 length bytes and 256 characters.
  EXPECT_EQ(size, 515U);

  auto response = zeroed<uavcan_register_Access_Response_1_0>();
  response.value._tag_ = uavcan_register_Value_1_0_bit_TAG_;
  response.value.bit.value.count = uavcan_primitive_array_Bit_1_0_value_ARRAY_CAPACITY_;
  size = uavcan_register_Access_Response_1_0_SERIALIZATION_BUFFER_SIZE_BYTES_;
  ASSERT_EQ(uavcan_register_Access_Response_1_0_serialize_(&response, buf, &size), 0);
  // Timestamp 7, flags 1, tag 1, length 2, and 2048 bits packed into 256 bytes.
  EXPECT_EQ(size, 267U);
}

TEST(DsdlSizes, LongerInputIsIgnoredBeyondTheType) {
  // A heartbeat takes 7 bytes: four of uptime, then health, mode and status code. The FF tail
  // stands out if any of it reaches a field.
  const uint8_t bytes[12] = {1, 0, 0, 0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto hb = zeroed<uavcan_node_Heartbeat_1_0>();
  size_t size = sizeof(bytes);
  ASSERT_EQ(uavcan_node_Heartbeat_1_0_deserialize_(&hb, bytes, &size), 0);
  EXPECT_EQ(size, 7U);
  EXPECT_EQ(hb.uptime, 1U);
  EXPECT_EQ(hb.vendor_specific_status_code, 3);
}

// ------------------------------------------------------------------------------------------------
// Scalars

TEST(DsdlScalars, Float16RoundTripsEveryHalfValue) {
  // The counter is wider than the 16-bit pattern on purpose; a uint16_t would wrap from 0xFFFF to
  // 0 and the loop would never end.
  for (uint32_t bits = 0; bits <= 0xFFFF; bits++) {
    const auto half = static_cast<uint16_t>(bits);
    const float value = dsdl::float16_to_float(half);
    // NaN has many bit patterns, so it need only remain NaN and is not compared bit for bit.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(dsdl::float16_to_float(dsdl::float16_from_float(value))));
      continue;
    }
    // Comparing patterns also covers the sign of zero, subnormals and infinities. ASSERT stops at
    // the first mismatch instead of reporting thousands.
    ASSERT_EQ(dsdl::float16_from_float(value), half) << std::hex << bits;
  }
}

TEST(DsdlScalars, Float16RoundsAndSaturates) {
  struct Case {
    float value;
    uint16_t half;
  };
  // 0x7BFF is 65504, the largest finite half; finite input beyond it stays there and only a real
  // infinity gives 0x7C00. The smallest subnormal is 2^-24, so 2^-25 is half a step and goes to
  // even zero, while 1.5 * 2^-25 is three quarters of a step and rounds up to 1. 0x1.ffcp-15 lies
  // midway between 0x03FF and 0x0400 and takes the even one.
  const Case cases[] = {
      {1e6F, 0x7BFF},
      {-1e6F, 0xFBFF},
      {65519.0F, 0x7BFF},  // rounds down to the maximum
      {65520.0F, 0x7BFF},  // would round to infinity: saturated
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {0x1p-25F, 0x0000},  // tie to even: zero
      {0x1.8p-25F, 0x0001},
      {0x1p-26F, 0x0000},
      {-0.0F, 0x8000},
      {0x1.ffcp-15F, 0x0400},                // largest subnormal neighbourhood rounds up into the normals
      {1.0F + 0x1p-10F + 0x1p-11F, 0x3C02},  // tie to even, upwards
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dsdl::float16_from_float(c.value), c.half) << c.value;
  }
  // Requires all exponent bits and the top fraction bit, the mark of a quiet NaN; the sign and the
  // other fraction bits are left open.
  EXPECT_EQ(dsdl::float16_from_float(kNan) & 0x7E00, 0x7E00);
}

TEST(DsdlScalars, NarrowIntegersSaturateOrTruncateAsDeclared) {
  uint8_t buf[8];
  size_t size = sizeof(buf);
  uavcan_node_Heartbeat_1_0 hb = zeroed<uavcan_node_Heartbeat_1_0>();
  // Too large for two bits, so it is clamped to 3 instead of keeping its low bits, which would
  // give 0. The result is in byte 4, after the uptime.
  hb.health.value = 200;  // saturated uint2
  hb.mode.value = 9;      // saturated uint3
  ASSERT_EQ(uavcan_node_Heartbeat_1_0_serialize_(&hb, buf, &size), 0);
  EXPECT_EQ(buf[4], 3);
  EXPECT_EQ(buf[5], 7);
  // 6 is binary 110 and its low two bits are 10, so 2 is written; clamping would have given 3.
  reg_udral_service_common_Readiness_0_1 ready{6};  // truncated uint2
  size = sizeof(buf);
  ASSERT_EQ(reg_udral_service_common_Readiness_0_1_serialize_(&ready, buf, &size), 0);
  EXPECT_EQ(buf[0], 2);
  uavcan_pnp_NodeIDAllocationData_1_0 pnp = zeroed<uavcan_pnp_NodeIDAllocationData_1_0>();
  // The top 16 bits fall outside the field and are dropped, leaving 0x123456789ABC. It comes out
  // lowest byte first, and the final zero is the count of the empty ID array.
  pnp.unique_id_hash = 0xFFFF123456789ABCULL;  // truncated uint48
  size = sizeof(buf);
  ASSERT_EQ(uavcan_pnp_NodeIDAllocationData_1_0_serialize_(&pnp, buf, &size), 0);
  EXPECT_EQ(size, 7U);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), (std::vector<uint8_t>{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0}));
}

}  // namespace
