// Register values written to parameters: the conversion of each value kind for the register
// service, and the storage manager's write used by plug-and-play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "board/board.h"
#include "node/conf/conversion.h"
#include "settings/storage_manager.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

namespace {

using conversion::ConversionStatus;

// Writes the first element even when count is 0. An empty array therefore still carries a
// recognisable value, which shows whether the code under test looks at the count.
template <typename Array, typename Element>
void fill(Array& array, Element element, size_t count) {
  array.value.elements[0] = element;
  array.value.count = count;
}

// A value of the given kind whose first element is `element`; count 0 makes an empty array.
uavcan_register_Value_1_0 value_of(uint8_t tag, double element, size_t count = 1) {
  // Zero-initialised, so the elements after the first are 0 unless a case sets them.
  uavcan_register_Value_1_0 v{};
  v._tag_ = tag;
  // The tag and the filled member have to agree, because the reader picks the member by the tag.
  // The casts from double need an element that fits the target type: 65535 is fine for natural16,
  // 70000 would not be.
  switch (tag) {
    case uavcan_register_Value_1_0_integer8_TAG_:
      fill(v.integer8, static_cast<int8_t>(element), count);
      break;
    case uavcan_register_Value_1_0_integer16_TAG_:
      fill(v.integer16, static_cast<int16_t>(element), count);
      break;
    case uavcan_register_Value_1_0_integer32_TAG_:
      fill(v.integer32, static_cast<int32_t>(element), count);
      break;
    case uavcan_register_Value_1_0_integer64_TAG_:
      fill(v.integer64, static_cast<int64_t>(element), count);
      break;
    case uavcan_register_Value_1_0_natural8_TAG_:
      fill(v.natural8, static_cast<uint8_t>(element), count);
      break;
    case uavcan_register_Value_1_0_natural16_TAG_:
      fill(v.natural16, static_cast<uint16_t>(element), count);
      break;
    case uavcan_register_Value_1_0_natural32_TAG_:
      fill(v.natural32, static_cast<uint32_t>(element), count);
      break;
    case uavcan_register_Value_1_0_natural64_TAG_:
      fill(v.natural64, static_cast<uint64_t>(element), count);
      break;
    case uavcan_register_Value_1_0_real16_TAG_:
      // A real16 element is held as a float in memory; the narrowing to 16 bits belongs to
      // serialization.
      fill(v.real16, static_cast<float>(element), count);
      break;
    case uavcan_register_Value_1_0_real32_TAG_:
      fill(v.real32, static_cast<float>(element), count);
      break;
    case uavcan_register_Value_1_0_real64_TAG_:
      fill(v.real64, element, count);
      break;
    case uavcan_register_Value_1_0_string_TAG_:
      fill(v.string, static_cast<uint8_t>(element), count);
      break;
    case uavcan_register_Value_1_0_unstructured_TAG_:
      fill(v.unstructured, static_cast<uint8_t>(element), count);
      break;
    case uavcan_register_Value_1_0_bit_TAG_:  // the whole first byte of bits
      // Bits are packed from the lowest up, so 0x02 means that the first bit is clear and the
      // second is set.
      v.bit.value.bitpacked[0] = static_cast<uint8_t>(element);
      v.bit.value.count = count;
      break;
    // The empty kind has no payload, so setting the tag is enough.
    default:
      break;
  }
  return v;
}

TEST(RegisterConversion, EachKindForEachParameterType) {
  struct Case {
    uavcan_register_Value_1_0 value;
    // With no type given, the kind is not matched against a parameter: a supported kind converts
    // whatever its family, and an unsupported one is still refused.
    std::optional<ConfigDataType> type;
    ConversionStatus status;
    float result;
  };
  // Integer parameters take signed and unsigned values of 16 to 64 bits, float parameters take the
  // real kinds, and boolean ones take bits. A supported kind from another family gives WRONG_TYPE,
  // while 8-bit integers, strings, unstructured and empty values give NOT_SUPPORTED whatever the
  // type. Both failures return the value 0. Large inputs such as 3e9 and 2 to the power 40 go
  // through as floats and are not clipped to 32 bits.
  const Case cases[] = {
      {value_of(uavcan_register_Value_1_0_integer16_TAG_, -5), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, -5},
      {value_of(uavcan_register_Value_1_0_integer32_TAG_, -70000), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, -70000},
      {value_of(uavcan_register_Value_1_0_integer64_TAG_, 12), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, 12},
      {value_of(uavcan_register_Value_1_0_natural16_TAG_, 65535), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, 65535},
      {value_of(uavcan_register_Value_1_0_natural32_TAG_, 3e9), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, 3e9F},
      {value_of(uavcan_register_Value_1_0_natural64_TAG_, 0x1p40), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, 0x1p40F},
      {value_of(uavcan_register_Value_1_0_real16_TAG_, 0.5), CONFIG_TYPE_FLOAT, ConversionStatus::SUCCESS, 0.5F},
      {value_of(uavcan_register_Value_1_0_real32_TAG_, 0.25), CONFIG_TYPE_FLOAT, ConversionStatus::SUCCESS, 0.25F},
      {value_of(uavcan_register_Value_1_0_real64_TAG_, 0.1), CONFIG_TYPE_FLOAT, ConversionStatus::SUCCESS, 0.1F},
      {value_of(uavcan_register_Value_1_0_bit_TAG_, 0x01), CONFIG_TYPE_BOOL, ConversionStatus::SUCCESS, 1},
      {value_of(uavcan_register_Value_1_0_bit_TAG_, 0x03), CONFIG_TYPE_BOOL, ConversionStatus::SUCCESS, 3},       // the whole byte
      {value_of(uavcan_register_Value_1_0_integer64_TAG_, 7, 0), CONFIG_TYPE_INT, ConversionStatus::SUCCESS, 7},  // the count is not read
      {value_of(uavcan_register_Value_1_0_integer64_TAG_, 12), CONFIG_TYPE_FLOAT, ConversionStatus::WRONG_TYPE, 0},
      {value_of(uavcan_register_Value_1_0_natural16_TAG_, 1), CONFIG_TYPE_BOOL, ConversionStatus::WRONG_TYPE, 0},
      {value_of(uavcan_register_Value_1_0_real64_TAG_, 12.0), CONFIG_TYPE_INT, ConversionStatus::WRONG_TYPE, 0},
      {value_of(uavcan_register_Value_1_0_real32_TAG_, 1.0), CONFIG_TYPE_BOOL, ConversionStatus::WRONG_TYPE, 0},
      {value_of(uavcan_register_Value_1_0_bit_TAG_, 0x01), CONFIG_TYPE_INT, ConversionStatus::WRONG_TYPE, 0},
      {value_of(uavcan_register_Value_1_0_integer8_TAG_, 5), CONFIG_TYPE_INT, ConversionStatus::NOT_SUPPORTED, 0},
      {value_of(uavcan_register_Value_1_0_natural8_TAG_, 5), CONFIG_TYPE_INT, ConversionStatus::NOT_SUPPORTED, 0},
      {value_of(uavcan_register_Value_1_0_string_TAG_, '5'), CONFIG_TYPE_INT, ConversionStatus::NOT_SUPPORTED, 0},
      {value_of(uavcan_register_Value_1_0_unstructured_TAG_, 5), CONFIG_TYPE_FLOAT, ConversionStatus::NOT_SUPPORTED, 0},
      {value_of(uavcan_register_Value_1_0_empty_TAG_, 0), CONFIG_TYPE_BOOL, ConversionStatus::NOT_SUPPORTED, 0},
      {value_of(uavcan_register_Value_1_0_real64_TAG_, 2.5), std::nullopt, ConversionStatus::SUCCESS, 2.5F},
      {value_of(uavcan_register_Value_1_0_integer16_TAG_, 3), std::nullopt, ConversionStatus::SUCCESS, 3},
      {value_of(uavcan_register_Value_1_0_bit_TAG_, 0x01), std::nullopt, ConversionStatus::SUCCESS, 1},
      {value_of(uavcan_register_Value_1_0_integer8_TAG_, 5), std::nullopt, ConversionStatus::NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    const conversion::ConversionResponse r = conversion::extract_any_number(c.value, c.type);
    // The tag is a uint8_t, which a stream would print as a character, so it is widened to int.
    EXPECT_EQ(r.conversion_status, c.status) << "tag " << int{c.value._tag_};
    // The comparison is exact: a real64 of 0.1 has to arrive as the float nearest to 0.1, with no
    // tolerance.
    EXPECT_EQ(r.value, c.result) << "tag " << int{c.value._tag_};
  }
}

os::stm32::ConfigStorageBackend g_backend(board::ConfigStorageAddress, board::ConfigStorageSize);

// This path is stricter than extract_any_number: integer32, natural16 and real32 are refused here
// although the conversion accepts them. It also reads bits differently, since 0x03 becomes 1 here
// and 3 there.
TEST(StorageManager, WritesOnlyBitInteger64AndReal64Values) {
  ASSERT_EQ(os::config::init(&g_backend), os::config::InitCodeLayoutMismatch);
  struct Case {
    const char* name;
    uavcan_register_Value_1_0 value;
    bool written;
    // The value the parameter must hold after the call, whether or not the write was accepted.
    float after;
  };
  // The rows share one store and run in order, so a refused row expects the value left by an
  // earlier one. The first row sets the node id to 42, and the four refused writes after it must
  // leave 42. Moving or removing a row changes what the later ones should expect.
  const Case cases[] = {
      {"uavcan.node.id", value_of(uavcan_register_Value_1_0_integer64_TAG_, 42), true, 42},
      {"uavcan.node.id", value_of(uavcan_register_Value_1_0_integer64_TAG_, 300), false, 42},   // above its range
      {"uavcan.node.id", value_of(uavcan_register_Value_1_0_integer64_TAG_, 7, 0), false, 42},  // no element
      {"uavcan.node.id", value_of(uavcan_register_Value_1_0_natural16_TAG_, 7), false, 42},
      {"uavcan.node.id", value_of(uavcan_register_Value_1_0_integer32_TAG_, 7), false, 42},
      {"pwm_enable", value_of(uavcan_register_Value_1_0_bit_TAG_, 0x03), true, 1},  // the first bit only
      {"pwm_enable", value_of(uavcan_register_Value_1_0_bit_TAG_, 0x02), true, 0},
      {"mot_i_max", value_of(uavcan_register_Value_1_0_real64_TAG_, 30.5), true, 30.5F},
      {"mot_i_max", value_of(uavcan_register_Value_1_0_real32_TAG_, 10.0), false, 30.5F},
  };
  config::registers::StorageManager& manager = config::registers::getInstance();
  EXPECT_EQ(&manager, &config::registers::getInstance()) << "one instance";
  for (const Case& c : cases) {
    EXPECT_EQ(manager.registerWrite(c.name, &c.value), c.written) << c.name << " tag " << int{c.value._tag_};
    // Reading back after refused writes too shows that false goes together with an unchanged
    // parameter.
    EXPECT_EQ(configGet(c.name), c.after) << c.name << " tag " << int{c.value._tag_};
  }
  const uavcan_register_Value_1_0 one = value_of(uavcan_register_Value_1_0_integer64_TAG_, 1);
  // There is no read-back here, because configGet halts on an unknown name instead of returning an
  // error.
  EXPECT_FALSE(manager.registerWrite("no_such_param", &one));
  // A null value pointer is refused with false even though the name is known.
  EXPECT_FALSE(manager.registerWrite("uavcan.node.id", nullptr));
}

}  // namespace
