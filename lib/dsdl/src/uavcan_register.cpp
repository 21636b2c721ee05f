// uavcan.register: Name, Value, Access, List; and uavcan.time.SynchronizedTimestamp.
#include "array_fields.h"
#include "uavcan/register/Access_1_0.h"
#include "uavcan/register/List_1_0.h"

// Codes the register services: access carries a name and a value, list turns an index into a name.
// The value is a tagged union, and visit_member turns its runtime tag into a typed row holding the
// member and its two codec functions. The write and read functions pass a generic lambda that
// receives that row, so both directions share one switch and cannot disagree about which member a
// tag selects. A tag without a row makes the visit return false, and the caller then fails its
// stream with the bad-tag error.
DSDL_DEFINE_UNSIGNED_FIELD(uavcan_time_SynchronizedTimestamp_1_0, microsecond, 56U)
DSDL_DEFINE_BYTE_ARRAY_FIELD(uavcan_register_Name_1_0, name, 8U)

namespace {

// One row per union member, in tag order.
template <typename Member>
struct MemberCodec {
  // A pointer to member is not tied to an object, so the same row serves the const object being
  // written and the mutable one being read.
  Member uavcan_register_Value_1_0::*member;
  void (*write)(const Member&, dsdl::Writer&);
  void (*read)(Member&, dsdl::Reader&);
};

// Calls `visit` with the codec row of the given tag; false for a tag out of range.
template <typename Visit>
bool visit_member(uint8_t tag, Visit visit) {
  using V = uavcan_register_Value_1_0;
// The member's type fixes the row type and both functions, so a member paired with another type's
// codec does not compile.
#define DSDL_VALUE_MEMBER(T, name) visit(MemberCodec<T>{&V::name, &T##_write_, &T##_read_})
  // Rows of different members have different types and cannot share one array; the switch gives
  // the lambda a separate instantiation per case. A new union member needs a case here, or its tag
  // is refused in both directions.
  switch (tag) {
    case uavcan_register_Value_1_0_empty_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_Empty_1_0, empty);
      break;
    case uavcan_register_Value_1_0_string_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_String_1_0, string);
      break;
    case uavcan_register_Value_1_0_unstructured_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_Unstructured_1_0, unstructured);
      break;
    case uavcan_register_Value_1_0_bit_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Bit_1_0, bit);
      break;
    case uavcan_register_Value_1_0_integer64_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Integer64_1_0, integer64);
      break;
    case uavcan_register_Value_1_0_integer32_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Integer32_1_0, integer32);
      break;
    case uavcan_register_Value_1_0_integer16_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Integer16_1_0, integer16);
      break;
    case uavcan_register_Value_1_0_integer8_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Integer8_1_0, integer8);
      break;
    case uavcan_register_Value_1_0_natural64_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Natural64_1_0, natural64);
      break;
    case uavcan_register_Value_1_0_natural32_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Natural32_1_0, natural32);
      break;
    case uavcan_register_Value_1_0_natural16_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Natural16_1_0, natural16);
      break;
    case uavcan_register_Value_1_0_natural8_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Natural8_1_0, natural8);
      break;
    case uavcan_register_Value_1_0_real64_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Real64_1_0, real64);
      break;
    case uavcan_register_Value_1_0_real32_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Real32_1_0, real32);
      break;
    case uavcan_register_Value_1_0_real16_TAG_:
      DSDL_VALUE_MEMBER(uavcan_primitive_array_Real16_1_0, real16);
      break;
    default:
      // The lambda has not run at this point, so no member has been touched.
      return false;
  }
#undef DSDL_VALUE_MEMBER
  return true;
}

}  // namespace

void uavcan_register_Value_1_0_write_(const uavcan_register_Value_1_0& obj, dsdl::Writer& out) {
  const bool known = visit_member(obj._tag_, [&](auto codec) {
    // The tag is written inside the visit, after it is known to have a row, so an unknown tag puts
    // nothing in the output.
    out.put_unsigned(obj._tag_, 8U);
    dsdl::put_composite(out, obj.*codec.member, codec.write);
  });
  if (!known) {
    out.fail(-DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG);
  }
}
void uavcan_register_Value_1_0_read_(uavcan_register_Value_1_0& obj, dsdl::Reader& in) {
  // The tag is stored before it is checked, so after a bad-tag error the object still holds the
  // bad tag. Empty input reads as tag 0, which selects the empty member.
  obj._tag_ = static_cast<uint8_t>(in.get_unsigned(8U));
  const bool known = visit_member(obj._tag_, [&](auto codec) { dsdl::get_composite(in, obj.*codec.member, codec.read); });
  if (!known) {
    in.fail(-DSDL_ERROR_REPRESENTATION_BAD_UNION_TAG);
  }
}
DSDL_DEFINE_TOP_LEVEL(uavcan_register_Value_1_0)

void uavcan_register_Access_Request_1_0_write_(const uavcan_register_Access_Request_1_0& obj, dsdl::Writer& out) {
  dsdl::put_composite(out, obj.name, &uavcan_register_Name_1_0_write_);
  dsdl::put_composite(out, obj.value, &uavcan_register_Value_1_0_write_);
}
void uavcan_register_Access_Request_1_0_read_(uavcan_register_Access_Request_1_0& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.name, &uavcan_register_Name_1_0_read_);
  dsdl::get_composite(in, obj.value, &uavcan_register_Value_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(uavcan_register_Access_Request_1_0)

void uavcan_register_Access_Response_1_0_write_(const uavcan_register_Access_Response_1_0& obj, dsdl::Writer& out) {
  dsdl::put_composite(out, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_write_);
  out.put_bool(obj._mutable);
  out.put_bool(obj.persistent);
  // The two flags and six zero bits fill one byte, so the value starts on a byte boundary: 7 bytes
  // of timestamp, 1 of flags, then the union tag at offset 8.
  out.put_zeros(6U);
  dsdl::put_composite(out, obj.value, &uavcan_register_Value_1_0_write_);
}
void uavcan_register_Access_Response_1_0_read_(uavcan_register_Access_Response_1_0& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.timestamp, &uavcan_time_SynchronizedTimestamp_1_0_read_);
  obj._mutable = in.get_bool();
  obj.persistent = in.get_bool();
  // Padding is passed over without a check, so nonzero bits here do not make the input invalid.
  in.skip(6U);
  dsdl::get_composite(in, obj.value, &uavcan_register_Value_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(uavcan_register_Access_Response_1_0)

DSDL_DEFINE_UNSIGNED_FIELD(uavcan_register_List_Request_1_0, index, 16U)

void uavcan_register_List_Response_1_0_write_(const uavcan_register_List_Response_1_0& obj, dsdl::Writer& out) {
  dsdl::put_composite(out, obj.name, &uavcan_register_Name_1_0_write_);
}
void uavcan_register_List_Response_1_0_read_(uavcan_register_List_Response_1_0& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.name, &uavcan_register_Name_1_0_read_);
}
DSDL_DEFINE_TOP_LEVEL(uavcan_register_List_Response_1_0)
