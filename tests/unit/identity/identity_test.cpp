// Board identity: the unique ID registers, the write-once device signature in flash, and the
// base64 text the console shows and accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board/unique_id.h"
#include "board_sim.h"
#include "flash_sim.h"
#include "platform/flash.h"
#include "vexlo_chibios/util/base64.h"

namespace {

using board::DeviceSignature;

// Returns a copy of the whole storage area, not just the signature, so a snapshot taken before a
// write stays unchanged and stray writes past the signature show up.
std::vector<uint8_t> area() {
  const uint8_t* p = flash_memory(board::DeviceSignatureStorageAddress);
  return {p, p + board::DeviceSignatureStorageSize};
}

// The step of 7 makes all 128 bytes of a signature distinct modulo 256, so swapped or shifted
// bytes are noticed. Different seeds differ at every index.
DeviceSignature pattern(uint8_t seed) {
  DeviceSignature s{};
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<uint8_t>(seed + i * 7);
  return s;
}

// The first four bytes, 35 00 2B 00, are the word 0x002B0035 with its low byte first.
TEST(UniqueId, WordsInAddressOrderEachLittleEndian) {
  const board::UniqueID expected = {0x35, 0x00, 0x2B, 0x00, 0x12, 0x51, 0x33, 0x38, 0x34, 0x36, 0x37, 0x31};
  EXPECT_EQ(board::read_unique_id(), expected);
  EXPECT_EQ(board::read_unique_id(), board::read_unique_id());
}

TEST(UniqueId, OptionSetsTheSimulatedChipsId) {
  // Kept in std::string objects because argv needs writable characters. The 24 hex digits give 12
  // bytes, and both letter cases are accepted.
  std::string prog = "torvin-sim", opt = "--uid", value = "0102030405060708090a0B0C";
  char* argv[] = {prog.data(), opt.data(), value.data()};
  sim::parse_options(3, argv);
  const board::UniqueID expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(board::read_unique_id(), expected);
  // Too short, a character that is not a hex digit, and one byte too long. Each must end the
  // program with code 2 instead of setting a partial ID.
  for (const char* bad : {"0102", "0102030405060708090a0b0g", "0102030405060708090a0b0c00"}) {
    std::string v = bad;
    char* bad_argv[] = {prog.data(), opt.data(), v.data()};
    EXPECT_EXIT(sim::parse_options(3, bad_argv), testing::ExitedWithCode(2), "--uid") << bad;
  }
}

// The cases fit one rule: a signature is present when some byte among the first 128 is neither
// 0x00 nor 0xFF.
TEST(Signature, ContentDecidesWhetherOneIsStored) {
  struct Case {
    const char* what;
    size_t index;
    uint8_t byte;
    bool present;
  };
  const Case cases[] = {
      {"erased", 0, 0xFF, false},
      {"a single 0x00", 5, 0x00, false},
      {"a single 0x01", 127, 0x01, true},
      {"a byte past the signature", 128, 0x01, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(board::DeviceSignatureStorageSize, 0xFF);
    bytes[c.index] = c.byte;
    sim::flash_poke(board::DeviceSignatureStorageAddress, bytes.data(), bytes.size());
    DeviceSignature out;
    // A filler that appears in none of the cases, so the comparison below proves the bytes are
    // copied out even when the result is false.
    out.fill(0x5A);
    EXPECT_EQ(board::try_read_device_signature(out), c.present) << c.what;
    EXPECT_EQ(std::memcmp(out.data(), bytes.data(), out.size()), 0) << c.what << ": always copied";
  }
  const std::vector<uint8_t> zeros(128, 0x00);
  sim::flash_poke(board::DeviceSignatureStorageAddress, zeros.data(), zeros.size());
  DeviceSignature out;
  EXPECT_FALSE(board::try_read_device_signature(out)) << "all zero";
}

TEST(Signature, WrittenOnceIntoTheBlankArea) {
  const DeviceSignature first = pattern(1);
  EXPECT_TRUE(board::try_write_device_signature(first));
  DeviceSignature out{};
  EXPECT_TRUE(board::try_read_device_signature(out));
  EXPECT_EQ(out, first);
  const std::vector<uint8_t> after = area();
  for (size_t i = 128; i < after.size(); i++) ASSERT_EQ(after[i], 0xFF) << "unused half stays erased";

  // A different signature, so that an overwrite, even a partial one, would show in the comparison
  // of the whole area.
  EXPECT_FALSE(board::try_write_device_signature(pattern(2)));
  EXPECT_EQ(area(), after) << "the first signature stays";
}

TEST(Signature, WritingOverANonBlankAreaFailsWithoutHaltingOrChangingIt) {
  // Neither area holds a signature, so the write is attempted; programming over used cells would
  // be a programming error of the flash controller.
  std::vector<uint8_t> zeros(board::DeviceSignatureStorageSize, 0xFF);
  std::fill(zeros.begin(), zeros.begin() + 128, 0x00);
  std::vector<uint8_t> one_used(board::DeviceSignatureStorageSize, 0xFF);
  // A lone 0x00 does not count as a signature, so the presence check lets it through; the write
  // still has to find this cell used before it programs any other.
  one_used[100] = 0x00;
  for (const std::vector<uint8_t>& before : {zeros, one_used}) {
    sim::flash_poke(board::DeviceSignatureStorageAddress, before.data(), before.size());
    EXPECT_FALSE(board::try_write_device_signature(pattern(3)));
    EXPECT_EQ(area(), before);
    // A clear PGERR shows that the refusal came from checking the cells, not from a failed attempt
    // to program them.
    EXPECT_EQ(flash_sr_read() & FLASH_SR_PGERR, 0U);
  }
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* data;
    const char* text;
  };
  for (const Case c : {Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="},
                       Case{"foobar", "Zm9vYmFy"}}) {
    char text[16];
    EXPECT_STREQ(os::base64::encode(c.data, std::strlen(c.data), text), c.text);
    uint8_t out[8] = {};
    ASSERT_EQ(os::base64::decode(c.text, out, sizeof out), static_cast<int>(std::strlen(c.data))) << c.text;
    EXPECT_EQ(std::memcmp(out, c.data, std::strlen(c.data)), 0) << c.text;
  }
  char text[8];
  EXPECT_STREQ(os::base64::encode("", 0, text), "");
  // These 24 bits split into the six-bit values 62, 63, 62, 63, which covers the two symbols of
  // the alphabet that are neither letters nor digits.
  const uint8_t all[3] = {0xFB, 0xFF, 0xBF};
  EXPECT_STREQ(os::base64::encode(all, 3, text), "+/+/");
}

TEST(Base64, IdentifierAndSignatureLengths) {
  // The 12-byte ID sits in a 16-byte field whose last four bytes stay zero. 16 is 5 * 3 + 1, so
  // the final group encodes a single zero byte: "AA==".
  uint8_t id16[16] = {};
  const board::UniqueID uid = board::read_unique_id();
  std::memcpy(id16, uid.data(), uid.size());
  char id_text[os::base64::encodedLength(16) + 1];
  const std::string id = os::base64::encode(id16, sizeof id16, id_text);
  EXPECT_EQ(id.size(), 24U);
  EXPECT_EQ(id.substr(20), "AA==");

  const DeviceSignature sign = pattern(9);
  // encodedLength does not count the terminating zero, hence the + 1. 128 is 42 * 3 + 2, which
  // gives 43 groups, 172 characters and a single '='.
  char text[os::base64::encodedLength(128) + 1];
  const std::string encoded = os::base64::encode(sign.data(), sign.size(), text);
  ASSERT_EQ(encoded.size(), 172U);
  EXPECT_EQ(encoded.back(), '=');
  EXPECT_NE(encoded[170], '=');
  DeviceSignature decoded{};
  EXPECT_EQ(os::base64::decode(encoded.c_str(), decoded.data(), decoded.size()), 128);
  EXPECT_EQ(decoded, sign);

  // With a second '=' the last group holds one byte instead of two, so 42 * 3 + 1 = 127. The bits
  // left over in its second character are not zero here, and the decoder accepts that.
  std::string two_pad = encoded;
  two_pad[170] = '=';
  EXPECT_EQ(os::base64::decode(two_pad.c_str(), decoded.data(), decoded.size()), 127) << "one byte short of a signature";
}

TEST(Base64, InvalidTextIsRejected) {
  uint8_t out[128];
  // Covers lengths that are not a multiple of four, characters outside the alphabet, and padding
  // that is too long, too early or followed by more text. Empty text is refused too, although
  // encoding no bytes produces it.
  for (const char* bad : {"", "Zg=", "Zm9", "Zm9vY", "Zg!=", "Z===", "=Zm9", "Zm=v", "Zg==Zg==", "Zm 9"}) {
    EXPECT_EQ(os::base64::decode(bad, out, sizeof out), -1) << '"' << bad << '"';
  }
  EXPECT_EQ(os::base64::decode("Zm9vYmFy", out, 5), -1) << "more bytes than room";
  // Same text length as the line above, but the padding leaves 5 bytes instead of 6. Room is
  // judged by the decoded bytes, not by three per group.
  EXPECT_EQ(os::base64::decode("Zm9vYmE=", out, 5), 5);
}

}  // namespace
