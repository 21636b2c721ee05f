// The flash controller model, the flash writer on top of it and the store's flash backend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "flash_sim.h"
#include "platform/core.h"
#include "platform/flash.h"
#include "platform/serial.h"
#include "sim.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"
#include "temp_dir.h"
#include "vexlo_chibios/platform/stm32/flash_writer.h"

namespace {

using os::stm32::FlashWriter;

// 128 KiB into the flash. The console texts expected below pin the numbers: the page starts at
// 0x8020000 and is 2048 bytes long.
constexpr uint32_t PAGE = FLASH_BASE_ADDRESS + 0x20000U;

// Copies the two bytes out rather than casting the pointer, so no alignment or aliasing rule is
// broken. The values compared rely on a little-endian host.
uint16_t halfword_at(uint32_t address) {
  uint16_t v = 0;
  std::memcpy(&v, flash_memory(address), 2);
  return v;
}

// The order of the two keys matters: sending FLASH_KEY2 first locks the controller until reset, as
// a test below shows.
void unlock() {
  flash_keyr_write(FLASH_KEY1);
  flash_keyr_write(FLASH_KEY2);
}

// BSY has to clear before the result of an operation is checked. The erase test also measures
// simulated time across this loop.
void wait_idle() {
  while (flash_sr_read() & FLASH_SR_BSY) core_spin_hint();
}

// Takes one cell through 0xFFFF, 0x1234 and 0x0000. The refused 0x5678 in between must leave both
// the old value and the error flag.
TEST(FlashModel, ProgrammingNeedsBlankCellsExceptForZero) {
  unlock();
  flash_cr_write(FLASH_CR_PG);
  flash_halfword_write(PAGE, 0x1234);
  wait_idle();
  EXPECT_EQ(halfword_at(PAGE), 0x1234);
  EXPECT_EQ(flash_sr_read() & FLASH_SR_PGERR, 0U);

  flash_halfword_write(PAGE, 0x5678);
  wait_idle();
  EXPECT_EQ(halfword_at(PAGE), 0x1234) << "a used cell is not overwritten";
  EXPECT_NE(flash_sr_read() & FLASH_SR_PGERR, 0U);
  // PGERR stays set until it is cleared. Without this, the last check could not tell whether
  // writing zero raised an error of its own.
  flash_sr_clear(FLASH_SR_PGERR);
  EXPECT_EQ(flash_sr_read() & FLASH_SR_PGERR, 0U);

  flash_halfword_write(PAGE, 0x0000);
  wait_idle();
  EXPECT_EQ(halfword_at(PAGE), 0x0000) << "zero may always be written";
  EXPECT_EQ(flash_sr_read() & FLASH_SR_PGERR, 0U);
}

// Needs a fresh simulated chip: it expects a locked controller and a blank PAGE, while the test
// before ends unlocked with 0x0000 in that cell.
TEST(FlashModel, LockedControllerIgnoresWritesAndAWrongKeyLocksUntilReset) {
  flash_cr_write(FLASH_CR_PG);
  flash_halfword_write(PAGE, 0x1111);
  EXPECT_EQ(halfword_at(PAGE), 0xFFFF) << "locked";

  unlock();
  EXPECT_EQ(flash_cr_read() & FLASH_CR_LOCK, 0U);
  flash_cr_write(FLASH_CR_LOCK);
  EXPECT_NE(flash_cr_read() & FLASH_CR_LOCK, 0U);

  flash_keyr_write(FLASH_KEY2);  // wrong order
  unlock();
  EXPECT_NE(flash_cr_read() & FLASH_CR_LOCK, 0U) << "locked until reset";
}

TEST(FlashModel, OperationsTakeTheirTimeWhileBusy) {
  unlock();
  flash_cr_write(FLASH_CR_PER);
  // An address inside the page is enough to select it for erasing; it need not be the page start.
  flash_ar_write(PAGE + 100);
  const sim::ticks_t t0 = sim::now();
  // PER is written again together with STRT because the write gives the whole register value, not
  // just bits to add.
  flash_cr_write(FLASH_CR_PER | FLASH_CR_STRT);
  EXPECT_NE(flash_sr_read() & FLASH_SR_BSY, 0U);
  wait_idle();
  const double ms = static_cast<double>(sim::now() - t0) * 1000.0 / sim::TICKS_PER_SECOND;
  EXPECT_NEAR(ms, 20.0, 0.1);
  EXPECT_NE(flash_sr_read() & FLASH_SR_EOP, 0U);
}

TEST(FlashWriter, WritesHalfWordsWithInterruptsMaskedAndRestoresTheMask) {
  // Five bytes take three half-words, so the last one carries a padding byte that must be 0xFF.
  // The alignment is needed because the writer halts on an odd source address.
  alignas(2) const uint8_t data[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(FlashWriter::write(PAGE, data, sizeof data));
  EXPECT_EQ(std::memcmp(flash_memory(PAGE), data, sizeof data), 0);
  EXPECT_EQ(flash_memory(PAGE)[5], 0xFF) << "the byte after an odd length stays erased";
  EXPECT_EQ(__get_PRIMASK(), 0U);
  EXPECT_NE(flash_cr_read() & FLASH_CR_LOCK, 0U) << "locked again";

  __disable_irq();
  // Goes to PAGE + 8 because the first write has already used the cells at PAGE up to PAGE + 5,
  // and the writer refuses used destinations.
  EXPECT_TRUE(FlashWriter::write(PAGE + 8, data, 4));
  EXPECT_EQ(__get_PRIMASK(), 1U) << "a caller's mask stays";
  __enable_irq();
}

TEST(FlashWriter, RefusesUsedDestinationsAndOddAddresses) {
  alignas(2) const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(FlashWriter::write(PAGE, data, 2));
  const uint64_t ops = sim::flash_operation_count();
  // Only the first two of the four bytes are used. The whole range must be found blank before
  // anything is programmed, or bytes 2 and 3 would already be written when the call fails.
  EXPECT_FALSE(FlashWriter::write(PAGE, data, 4));
  EXPECT_EQ(sim::flash_operation_count(), ops) << "nothing programmed";
  EXPECT_EQ(flash_memory(PAGE + 2)[0], 0xFF);
  // EXPECT_EXIT runs the call in a child process, so the halt (exit code 3) does not end the test.
  // The text is matched against what the child prints.
  EXPECT_EXIT(FlashWriter::write(PAGE + 1, data, 2), testing::ExitedWithCode(3), "where");
  EXPECT_EXIT(FlashWriter::write(PAGE, data + 1, 2), testing::ExitedWithCode(3), "what");
}

// waitReady has no error result to check here: a pending error flag halts the firmware, and the
// message names the flag.
TEST(FlashWriter, ControllerErrorsWhileWaitingHalt) {
  unlock();
  flash_cr_write(FLASH_CR_PG);
  flash_halfword_write(PAGE, 0x1234);
  flash_halfword_write(PAGE, 0x4321);  // over a used cell: programming error
  EXPECT_EXIT(FlashWriter::waitReady(), testing::ExitedWithCode(3), "FLASH_SR_PGERR");
}

// The backend reports its erases on the console, so the serial port must be started and captured
// before a test calls it.
class Backend : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    test::capture_console();
  }
  // Sleeps first so that the serial output has simulated time to drain; reading the text at once
  // could miss its end.
  static std::string logged() {
    chThdSleep(MS2ST(500));
    return test::console_text();
  }
  // Two pages: the region starts 1 KiB below a page boundary.
  os::stm32::ConfigStorageBackend backend{PAGE + FLASH_PAGE_SIZE - 1024, 2048};
};

// Both used spots lie in the first page, so one erase clears them, and the blank second page costs
// no operation. The address printed is that of the first used byte, 0x8020400 + 10 = 0x802040a,
// not the page start.
TEST_F(Backend, EraseErasesOnlyUsedPagesOnce) {
  const uint8_t used[2] = {0x00, 0x00};
  sim::flash_poke(PAGE + FLASH_PAGE_SIZE - 1024 + 10, used, 2);
  sim::flash_poke(PAGE + FLASH_PAGE_SIZE - 1024 + 20, used, 2);
  const uint64_t ops = sim::flash_operation_count();
  EXPECT_EQ(backend.erase(), 0);
  EXPECT_EQ(sim::flash_operation_count(), ops + 1);
  EXPECT_EQ(logged(), "Erasing page @ 802040a... Page erase OK\r\n");
  EXPECT_EQ(backend.erase(), 0);
  EXPECT_EQ(sim::flash_operation_count(), ops + 1) << "nothing left to erase";
}

TEST_F(Backend, FailedEraseIsAnIoError) {
  const uint8_t used[1] = {0x42};
  sim::flash_poke(PAGE + FLASH_PAGE_SIZE + 5, used, 1);
  // With 0 operations allowed, the very first erase fails. The used byte is in the second page, so
  // the blank first page is passed over without a message.
  sim::flash_cut_power_after(0);
  EXPECT_EQ(backend.erase(), -5);
  EXPECT_EQ(logged(), "Erasing page @ 8020805... Page erase FAILED\r\n");
}

TEST_F(Backend, WriteReadsBackAndChecksItsRange) {
  alignas(4) const uint32_t word = 0xA5A55A5AU;
  EXPECT_EQ(backend.write(1022, &word, 4), 0) << "across the page boundary";
  uint32_t back = 0;
  EXPECT_EQ(backend.read(1020, &back, 4), 0);
  // In little-endian order the word is stored as 5A 5A A5 A5 from offset 1022. Reading from 1020
  // gives two erased bytes and then the first two of the word: FF FF 5A 5A.
  EXPECT_EQ(back, 0x5A5AFFFFU);
  EXPECT_EQ(backend.write(1022, &word, 2), -5) << "over used bytes";
  EXPECT_EQ(backend.read(2044, &back, 4), 0) << "the last bytes";
  // 2045 + 4 passes the 2048-byte end by one. A range error halts, unlike a write over used bytes,
  // which returns -5.
  EXPECT_EXIT(backend.read(2045, &back, 4), testing::ExitedWithCode(3), "offset");
  EXPECT_EXIT(backend.write(2048, &word, 2), testing::ExitedWithCode(3), "offset");
  EXPECT_EXIT(backend.read(0, nullptr, 4), testing::ExitedWithCode(3), "data != nullptr");
}

std::string temp_dir() { return test::temp_dir("flash"); }

TEST(FlashFile, MissingFileIsCreatedErasedAndKeepsEveryChange) {
  const std::string path = temp_dir() + "/flash.bin";
  sim::flash_use_file(path.c_str());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 262144);
  alignas(2) const uint8_t data[2] = {0x12, 0x34};
  // The file is read back below while the simulated flash is still using it, so the write must
  // reach the file at once and not only on closing.
  ASSERT_TRUE(FlashWriter::write(FLASH_BASE_ADDRESS + 0x3FC00, data, 2));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file[0x3FC00], 0x12);
  EXPECT_EQ(file[0x3FC01], 0x34);
  // char may be signed, in which case 0xFF would compare as -1 without the cast.
  EXPECT_EQ(static_cast<uint8_t>(file[0x3FC02]), 0xFF);

  // Switching to memory gives a blank chip, so the 0x12 seen after reopening can only have come
  // from the file.
  sim::flash_use_memory();
  EXPECT_EQ(flash_memory(FLASH_BASE_ADDRESS + 0x3FC00)[0], 0xFF);
  sim::flash_use_file(path.c_str());
  EXPECT_EQ(flash_memory(FLASH_BASE_ADDRESS + 0x3FC00)[0], 0x12) << "an existing file is loaded";
}

TEST(FlashFile, WrongSizeIsRefused) {
  // A wrong size ends the program with code 2, not the firmware's halt code 3, and the file is not
  // padded or replaced.
  const std::string path = temp_dir() + "/short.bin";
  std::ofstream(path, std::ios::binary) << "not a flash image";
  EXPECT_EXIT(sim::flash_use_file(path.c_str()), testing::ExitedWithCode(2), "262144-byte");
}

TEST(FlashFile, DefaultFileLivesInTheStateDirectory) {
  const std::string state = temp_dir() + "/state";
  // Must be set before the default file is chosen. The state directory does not exist yet, so the
  // call has to create the directories as well as the file.
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  sim::flash_use_default_file();
  struct stat st {};
  ASSERT_EQ(stat((state + "/torvin/flash.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 262144);
}

}  // namespace
