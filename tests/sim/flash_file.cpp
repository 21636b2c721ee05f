// The simulated board's flash as a file given with --flash: created erased, kept across runs like
// the chip's flash across power cycles, and refused when it is not a whole flash image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "sim_run.h"

using scenario::run_fast;

namespace {

// A device signature of 128 bytes as the console takes it: 172 base64 characters, one "=".
std::string signature_text() {
  std::string text;
  for (int i = 0; i < 42; i++) text += "QUJD";  // "ABC" x 42 = 126 bytes
  // 128 = 42 x 3 + 2, and the two bytes left over make the last group end in a single "=": 42 x 4
  // + 4 = 172 characters.
  return text + "QUI=";                         // "AB": 128 bytes
}

TEST(SimFlashFile, MissingFileIsCreatedAsAnErasedImage) {
  // The folder is fresh, so no file has this name until the simulator makes one.
  const std::string flash = scenario::temp_dir() + "/new.bin";
  const auto r = run_fast(1.0, {"--flash", flash});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  std::ifstream in(flash, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size goes first because the search below also finds nothing in an empty file.
  ASSERT_EQ(bytes.size(), 262144U);
  EXPECT_EQ(bytes.find_first_not_of('\xFF'), std::string::npos) << "nothing written at start-up";
}

TEST(SimFlashFile, WrittenDataSurvivesIntoTheNextRun) {
  const std::string flash = scenario::temp_dir() + "/board.bin";
  const auto first = run_fast(1.0, {"--flash", flash}, "vexlo_id " + signature_text() + "\n");
  ASSERT_EQ(first.exit_code, 0) << first.log;
  EXPECT_EQ(first.console.find("Error"), std::string::npos) << first.console;

  // A new process on the same path: the file is all that the two runs share, so a signature
  // printed here was read back from it.
  const auto second = run_fast(1.0, {"--flash", flash}, "vexlo_id\n");
  ASSERT_EQ(second.exit_code, 0) << second.log;
  EXPECT_NE(second.console.find("hw_signature : '" + signature_text() + "'"), std::string::npos) << second.console;

  // Even the identical signature is refused on a flash that already holds one.
  const auto third = run_fast(1.0, {"--flash", flash}, "vexlo_id " + signature_text() + "\n");
  EXPECT_NE(third.console.find("Error: Write failed"), std::string::npos) << "written once";

  // Without --flash, run() adds a file in a fresh folder, so board.bin plays no part here.
  const auto other_board = run_fast(1.0, {}, "vexlo_id\n");
  EXPECT_EQ(other_board.console.find("hw_signature"), std::string::npos) << "a run of its own has its own flash";
}

TEST(SimFlashFile, FileOfAnotherSizeIsRefused) {
  const std::string flash = scenario::temp_dir() + "/short.bin";
  // The unnamed stream closes at the end of this statement, so all 1000 bytes are in the file
  // before the simulator opens it.
  std::ofstream(flash, std::ios::binary) << std::string(1000, '\xFF');
  const auto r = run_fast(1.0, {"--flash", flash});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.log.find("262144-byte"), std::string::npos) << r.log;
  // The size is read again after the run to show that the refused file was neither padded to a
  // full image nor cut to nothing.
  struct stat st {};
  ASSERT_EQ(stat(flash.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000) << "left as it was";
}

TEST(UniqueIdOption, ChangesTheReportedIdentity) {
  const auto fixed = run_fast(1.0, {}, "vexlo_id\n");
  EXPECT_NE(fixed.console.find("hw_unique_id : 'NQArABJRMzg0NjcxAAAAAA=='"), std::string::npos) << fixed.console;
  // The 24 hex digits give 12 bytes. The "0001" below gives only two, and that run ends with
  // status 2.
  const auto given = run_fast(1.0, {"--uid", "000102030405060708090a0b"}, "vexlo_id\n");
  EXPECT_NE(given.console.find("hw_unique_id : 'AAECAwQFBgcICQoLAAAAAA=='"), std::string::npos) << given.console;
  EXPECT_EQ(run_fast(1.0, {"--uid", "0001"}).exit_code, 2);
}

}  // namespace
