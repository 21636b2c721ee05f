// uavcan.node: Health, Mode, Version, ID, Heartbeat, GetInfo, ExecuteCommand.
#include "uavcan/node/ExecuteCommand_1_1.h"
#include "uavcan/node/GetInfo_1_0.h"
#include "uavcan/node/Heartbeat_1_0.h"
#include "uavcan/node/ID_1_0.h"
#include "array_fields.h"

namespace {

// Clamping keeps an oversized value at the top of the range instead of letting it wrap: 4 cut to 2
// bits would go out as 0, but here it goes out as 3.
uint8_t saturate(uint8_t value, uint8_t max) { return value > max ? max : value; }

}  // namespace

void uavcan_node_Health_1_0_write_(const uavcan_node_Health_1_0& obj, dsdl::Writer& out) { out.put_unsigned(saturate(obj.value, 3U), 2U); }
// Two bits cannot exceed 3, so the read side needs no clamp.
void uavcan_node_Health_1_0_read_(uavcan_node_Health_1_0& obj, dsdl::Reader& in) { obj.value = static_cast<uint8_t>(in.get_unsigned(2U)); }
DSDL_DEFINE_TOP_LEVEL(uavcan_node_Health_1_0)

void uavcan_node_Mode_1_0_write_(const uavcan_node_Mode_1_0& obj, dsdl::Writer& out) { out.put_unsigned(saturate(obj.value, 7U), 3U); }
void uavcan_node_Mode_1_0_read_(uavcan_node_Mode_1_0& obj, dsdl::Reader& in) { obj.value = static_cast<uint8_t>(in.get_unsigned(3U)); }
DSDL_DEFINE_TOP_LEVEL(uavcan_node_Mode_1_0)

void uavcan_node_Version_1_0_write_(const uavcan_node_Version_1_0& obj, dsdl::Writer& out) {
  // Major goes first; both are sent whole, so 0 to 255 survives.
  out.put_unsigned(obj.major, 8U);
  out.put_unsigned(obj.minor, 8U);
}
void uavcan_node_Version_1_0_read_(uavcan_node_Version_1_0& obj, dsdl::Reader& in) {
  obj.major = static_cast<uint8_t>(in.get_unsigned(8U));
  obj.minor = static_cast<uint8_t>(in.get_unsigned(8U));
}
DSDL_DEFINE_TOP_LEVEL(uavcan_node_Version_1_0)

DSDL_DEFINE_UNSIGNED_FIELD(uavcan_node_ID_1_0, value, 16U)

void uavcan_node_Heartbeat_1_0_write_(const uavcan_node_Heartbeat_1_0& obj, dsdl::Writer& out) {
  // Uptime is sent as its low 32 bits, least significant byte first, ahead of the three small
  // status fields.
  out.put_unsigned(obj.uptime, 32U);
  dsdl::put_composite(out, obj.health, &uavcan_node_Health_1_0_write_);
  dsdl::put_composite(out, obj.mode, &uavcan_node_Mode_1_0_write_);
  out.put_unsigned(obj.vendor_specific_status_code, 8U);
}
void uavcan_node_Heartbeat_1_0_read_(uavcan_node_Heartbeat_1_0& obj, dsdl::Reader& in) {
  obj.uptime = static_cast<uint32_t>(in.get_unsigned(32U));
  dsdl::get_composite(in, obj.health, &uavcan_node_Health_1_0_read_);
  dsdl::get_composite(in, obj.mode, &uavcan_node_Mode_1_0_read_);
  obj.vendor_specific_status_code = static_cast<uint8_t>(in.get_unsigned(8U));
}
DSDL_DEFINE_TOP_LEVEL(uavcan_node_Heartbeat_1_0)

void uavcan_node_GetInfo_Request_1_0_write_(const uavcan_node_GetInfo_Request_1_0&, dsdl::Writer&) {}
// With no fields to take, the reader stays where it was and any payload is left unread.
void uavcan_node_GetInfo_Request_1_0_read_(uavcan_node_GetInfo_Request_1_0&, dsdl::Reader&) {}
DSDL_DEFINE_TOP_LEVEL(uavcan_node_GetInfo_Request_1_0)

void uavcan_node_GetInfo_Response_1_0_write_(const uavcan_node_GetInfo_Response_1_0& obj, dsdl::Writer& out) {
  // The three versions share a type, so only this order tells protocol, hardware and software
  // apart.
  dsdl::put_composite(out, obj.protocol_version, &uavcan_node_Version_1_0_write_);
  dsdl::put_composite(out, obj.hardware_version, &uavcan_node_Version_1_0_write_);
  dsdl::put_composite(out, obj.software_version, &uavcan_node_Version_1_0_write_);
  out.put_unsigned(obj.software_vcs_revision_id, 64U);
  // A fixed-size array, so no count is sent. sizeof works as the element count because the
  // elements are single bytes.
  out.put_bytes(obj.unique_id, sizeof(obj.unique_id));
  dsdl::put_byte_array(out, obj.name, 8U);
  // put_array writes the 8-bit count, then calls this once per element. If the count exceeds the
  // array's capacity, it fails without calling it, and the certificate below is dropped too.
  dsdl::put_array(out, obj.software_image_crc, 8U, [&](uint64_t crc) { out.put_unsigned(crc, 64U); });
  dsdl::put_byte_array(out, obj.certificate_of_authenticity, 8U);
}
void uavcan_node_GetInfo_Response_1_0_read_(uavcan_node_GetInfo_Response_1_0& obj, dsdl::Reader& in) {
  dsdl::get_composite(in, obj.protocol_version, &uavcan_node_Version_1_0_read_);
  dsdl::get_composite(in, obj.hardware_version, &uavcan_node_Version_1_0_read_);
  dsdl::get_composite(in, obj.software_version, &uavcan_node_Version_1_0_read_);
  obj.software_vcs_revision_id = in.get_unsigned(64U);
  in.get_bytes(obj.unique_id, sizeof(obj.unique_id));
  dsdl::get_byte_array(in, obj.name, 8U);
  // The element is taken by reference so that it can be filled in place. A count above the
  // capacity is treated as 0, so the lambda is not called.
  dsdl::get_array(in, obj.software_image_crc, 8U, [&](uint64_t& crc) { crc = in.get_unsigned(64U); });
  dsdl::get_byte_array(in, obj.certificate_of_authenticity, 8U);
}
DSDL_DEFINE_TOP_LEVEL(uavcan_node_GetInfo_Response_1_0)

void uavcan_node_ExecuteCommand_Request_1_1_write_(const uavcan_node_ExecuteCommand_Request_1_1& obj, dsdl::Writer& out) {
  out.put_unsigned(obj.command, 16U);
  // The count byte sits at offset 2, after the command. Only the bytes in use are sent, so the
  // message length varies.
  dsdl::put_byte_array(out, obj.parameter, 8U);
}
void uavcan_node_ExecuteCommand_Request_1_1_read_(uavcan_node_ExecuteCommand_Request_1_1& obj, dsdl::Reader& in) {
  obj.command = static_cast<uint16_t>(in.get_unsigned(16U));
  // Sets the count and fills just that many elements; those beyond it keep their former contents.
  dsdl::get_byte_array(in, obj.parameter, 8U);
}
DSDL_DEFINE_TOP_LEVEL(uavcan_node_ExecuteCommand_Request_1_1)

DSDL_DEFINE_UNSIGNED_FIELD(uavcan_node_ExecuteCommand_Response_1_1, status, 8U)
