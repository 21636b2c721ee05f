// The boot-loader interface: CRC-64/WE, the application descriptor, the shared record and the
// post-link tool that completes the descriptor of a built image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_sim.h"
#include "bootloader_interface.h"
#include "hashing/crc64.h"
#include "product_identity.h"
#include "temp_dir.h"

namespace {

using uavcan_node::AppDescriptor;

// Reading the CRC does not end the calculation: the later update continues from the same state.
// Appending the CRC's own eight bytes, most significant first, brings the state to the fixed
// residue, which lets a reader verify a record without splitting off its CRC. With no input the
// result is 0 because the all-ones start value and the all-ones final XOR cancel.
TEST(Crc64, CheckValueAndResidue) {
  CRC64 crc;
  crc.update("123456789", 9);
  EXPECT_EQ(crc.get(), 0x62EC59E3F1A4F00AULL);
  const std::array<uint8_t, 8> msb_first = {0x62, 0xEC, 0x59, 0xE3, 0xF1, 0xA4, 0xF0, 0x0A};
  EXPECT_EQ(crc.getBytes(), msb_first);
  EXPECT_FALSE(crc.isResidueCorrect());
  const auto bytes = crc.getBytes();
  crc.update(bytes.data(), bytes.size());
  EXPECT_TRUE(crc.isResidueCorrect());
  EXPECT_EQ(CRC64().get(), 0U) << "nothing hashed";
}

// 264 is the length of the shared record ahead of its CRC. The fill depends on the length as well
// as the index: for 7 bytes it starts 7, 38, 69.
TEST(Crc64, ResidueHoldsForAnyRecordFollowedByItsCrc) {
  for (size_t len : {1U, 7U, 264U}) {
    std::vector<uint8_t> data(len);
    for (size_t i = 0; i < len; i++) data[i] = static_cast<uint8_t>(i * 31 + len);
    CRC64 crc;
    crc.update(data.data(), data.size());
    const auto tail = crc.getBytes();
    crc.update(tail.data(), tail.size());
    EXPECT_TRUE(crc.isResidueCorrect()) << len;
  }
}

// The offsets are fixed because the post-link tool and the boot loader find the fields by
// position: magic at 0, signature at 8, then the CRC at 16 and the size at 24, eight bytes each.
TEST(AppDescriptor, LayoutAndContent) {
  EXPECT_EQ(offsetof(AppDescriptor, image_crc), 16U);
  EXPECT_EQ(offsetof(AppDescriptor, image_size), 24U);
  EXPECT_EQ(offsetof(AppDescriptor, version), 32U);
  EXPECT_EQ(offsetof(AppDescriptor, flags), 34U);
  EXPECT_EQ(offsetof(AppDescriptor, build_timestamp_utc), 36U);
  EXPECT_EQ(offsetof(AppDescriptor, vcs_revision_id), 40U);
  const auto* raw = reinterpret_cast<const uint8_t*>(&uavcan_node::_app_descriptor);
  const uint8_t magic_le[8] = {0xC7, 0xC4, 0xC0, 0x6F, 0x14, 0x15, 0x44, 0x5E};
  EXPECT_EQ(std::memcmp(raw, magic_le, 8), 0);
  EXPECT_EQ(std::memcmp(raw + 8, IMAGE_DESCRIPTOR_SIGNATURE, 8), 0);
  const AppDescriptor& d = uavcan_node::_app_descriptor;
  // Both stay zero in the linked program; the post-link tool fills them in the image file.
  EXPECT_EQ(d.image_crc, 0U);
  EXPECT_EQ(d.image_size, 0U);
  EXPECT_EQ(d.version[0], 3);
  EXPECT_EQ(d.version[1], 0);
  EXPECT_EQ(d.flags, 3);
  EXPECT_EQ(d.vcs_revision_id, GIT_HASH);
  EXPECT_GT(d.build_timestamp_utc, 1700000000U) << "a build time after 2023";
  for (uint8_t b : d._reserved_b) EXPECT_EQ(b, 0);
}

TEST(SharedRecord, StoredWithItsCrcInTheRetainedRegion) {
  uint8_t* region = getAppSharedStructLocation();
  EXPECT_EQ(region, sim::retained_ram() + 0xF0) << "0x2000FEF0 in the RAM kept across a reset";
  const std::string path = "/images/torvin-3.0.bin";
  const AppShared request = makeUpdateRequest(42, 7, reinterpret_cast<const uint8_t*>(path.data()), path.size());
  VolatileStorage<AppShared> storage(region);
  storage.store(request);

  // Assembled least significant byte first: 1000000 is 0x000F4240, stored as 40 42 0F 00.
  EXPECT_EQ(region[0] | region[1] << 8 | region[2] << 16 | region[3] << 24, 1000000);
  EXPECT_EQ(region[4], 42);
  EXPECT_EQ(region[5], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(region + 6)), path);
  // The name starts at 6 and takes 256 bytes, and two bytes of padding bring the record to 264,
  // where the CRC begins.
  for (size_t i = 6 + path.size(); i < 264; i++) ASSERT_EQ(region[i], 0) << "zero padded at " << i;
  CRC64 crc;
  crc.update(region, 264);
  EXPECT_EQ(std::memcmp(region + 264, crc.getBytes().data(), 8), 0) << "most significant byte first";

  const auto taken = storage.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::memcmp(&*taken, &request, sizeof request), 0);
  EXPECT_FALSE(storage.take().has_value()) << "taken once";

  // take() used up the record, so it is stored again before the damage. The 22-character path ends
  // at byte 28, so byte 100 lies in the zero fill: damage there counts too, though it leaves the
  // path intact.
  storage.store(request);
  region[100] ^= 0x01;
  EXPECT_FALSE(storage.take().has_value()) << "a damaged record is refused";
}

// 255 characters just fit in front of the terminator; 256 and 300 are cut to 255, so the name can
// still be read as a C string and nothing spills into the padding.
TEST(SharedRecord, LongestPathKeepsItsTerminator) {
  for (size_t len : {255U, 256U, 300U}) {
    const std::vector<uint8_t> path(len, 'p');
    const AppShared r = makeUpdateRequest(1, 2, path.data(), path.size());
    EXPECT_EQ(std::string(r.uavcan_file_name), std::string(255, 'p')) << len;
    EXPECT_EQ(r.uavcan_file_name[255], 0);
    EXPECT_EQ(r.padding[0] | r.padding[1], 0);
  }
}

// Where the post-link tool fills image_crc and image_size in the image.
constexpr size_t CRC_FIELD = IMAGE_DESCRIPTOR_OFFSET + offsetof(AppDescriptor, image_crc);
constexpr size_t SIZE_FIELD = IMAGE_DESCRIPTOR_OFFSET + offsetof(AppDescriptor, image_size);

// The post-link tool on a synthetic image: a vector table, this build's descriptor after it, then
// "code" and "data".
class PostLink : public testing::Test {
 protected:
  // The filler bytes vary (5, 18, 31 and so on, modulo 256), so a byte changed in the wrong place
  // shows up in a comparison with image_.
  void SetUp() override {
    path_ = test::temp_dir("postlink") + "/image.bin";
    image_.resize(4000);
    for (size_t i = 0; i < image_.size(); i++) image_[i] = static_cast<uint8_t>(i * 13 + 5);
    std::memcpy(image_.data() + IMAGE_DESCRIPTOR_OFFSET, &uavcan_node::_app_descriptor, sizeof(AppDescriptor));
  }
  int tool(const std::vector<uint8_t>& image, const char* extra = "") {
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before the tool opens it. Each call replaces what an earlier run left in the file.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string command = "python3 " + tool_path() + " " + path_ + " " + extra + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // -1 stands for a shell that did not exit normally, which keeps it apart from the tool's own
    // exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<uint8_t> result() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string tool_path() {
    const std::string here = __FILE__;  // tests/unit/bootloader/ of the source tree
    // The last match is used, so a checkout that itself lies below a folder named tests/unit still
    // resolves to its own root.
    return here.substr(0, here.rfind("/tests/unit/")) + "/tools/postlink/postlink.py";
  }
  // The CRC field lies inside the range it covers, so it counts as zero while hashing; the size
  // field is hashed as filled in. The image is passed by value, which leaves the caller's copy
  // alone. One too short for a descriptor gives 0 rather than a write past its end.
  static uint64_t crc_with_field_zeroed(std::vector<uint8_t> image) {
    if (image.size() < IMAGE_DESCRIPTOR_OFFSET + sizeof(AppDescriptor)) return 0;
    std::fill_n(image.begin() + CRC_FIELD, sizeof(AppDescriptor::image_crc), uint8_t{0});
    CRC64 crc;
    crc.update(image.data(), image.size());
    return crc.get();
  }
  std::string path_;
  std::vector<uint8_t> image_;
};

TEST_F(PostLink, FillsSizeAndCrcThatTheBootLoaderRecomputes) {
  ASSERT_EQ(tool(image_), 0);
  const std::vector<uint8_t> filled = result();
  ASSERT_EQ(filled.size(), image_.size());
  AppDescriptor d{};
  std::memcpy(&d, filled.data() + IMAGE_DESCRIPTOR_OFFSET, sizeof d);
  EXPECT_EQ(d.image_size, image_.size());
  EXPECT_EQ(d.image_crc, crc_with_field_zeroed(filled));
  EXPECT_NE(d.image_crc, 0U);
  EXPECT_EQ(d.magic, uavcan_node::AppDescriptorMagic);
  for (size_t i = 0; i < filled.size(); i++) {
    // The size field follows the CRC field directly, so this skips one run of 16 bytes.
    if (i >= CRC_FIELD && i < SIZE_FIELD + sizeof(AppDescriptor::image_size)) continue;
    ASSERT_EQ(filled[i], image_[i]) << "only the two fields change, offset " << i;
  }
  EXPECT_EQ(tool(filled, "--check"), 0);
}

TEST_F(PostLink, AnyChangedByteChangesTheCrc) {
  ASSERT_EQ(tool(image_), 0);
  const std::vector<uint8_t> filled = result();
  // The first byte, one inside the descriptor and the last of the 4000. A CRC detects any single
  // flipped bit, so each change must alter the value and make the check exit with 1.
  for (size_t offset : {size_t{0}, size_t{IMAGE_DESCRIPTOR_OFFSET + offsetof(AppDescriptor, build_timestamp_utc)}, size_t{3999}}) {
    std::vector<uint8_t> changed = filled;
    changed[offset] ^= 0x80;
    EXPECT_NE(crc_with_field_zeroed(changed), crc_with_field_zeroed(filled)) << offset;
    EXPECT_EQ(tool(changed, "--check"), 1) << offset;
  }
}

TEST_F(PostLink, RefusesAnImageWithoutDescriptor) {
  std::vector<uint8_t> other = image_;
  // One flipped bit in the magic is enough for the tool to find no descriptor.
  other[IMAGE_DESCRIPTOR_OFFSET] ^= 1;
  EXPECT_EQ(tool(other), 1);
  EXPECT_EQ(result(), other) << "left as it was";
  // One byte less than the end of the descriptor needs.
  EXPECT_EQ(tool(std::vector<uint8_t>(IMAGE_DESCRIPTOR_OFFSET + IMAGE_DESCRIPTOR_SIZE - 1, 0)), 1) << "too short";
}

}  // namespace
