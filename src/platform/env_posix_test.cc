// What only a POSIX system shows: permissions, a file replaced while it is open, and the break key
// as SIGINT.
#include "platform/env_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace platform {
namespace {

class PosixEnvTest : public ::testing::Test {
 protected:
  PosixEnvTest() : in_dir_(dir_.path()) {}

  void WriteFile(std::string_view name, std::string_view bytes) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(env_.Create(name, &file).ok()) << name;
    ASSERT_TRUE(file->Append(bytes).ok()) << name;
    ASSERT_TRUE(file->Close().ok()) << name;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  PosixEnv env_;
};

// The first 100 bytes of the file, or fewer when it is shorter.
std::string ReadStart(ReadableFile& file) {
  std::string bytes(100, '\0');
  std::size_t delivered = 0;
  EXPECT_TRUE(
      file.ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, &delivered)
          .ok());
  bytes.resize(delivered);
  return bytes;
}

TEST_F(PosixEnvTest, ReadOnlyFileOpensForReadingOnly) {
  WriteFile("Common.lst", "FORM1.DBF");
  std::filesystem::permissions("Common.lst", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.OpenForReading("Common.lst", &file).ok());
  EXPECT_EQ(ReadStart(*file), "FORM1.DBF");
  if (::geteuid() == 0) return;  // permissions do not bind the superuser
  std::unique_ptr<WritableFile> writable;
  EXPECT_EQ(env_.Create("Common.lst", &writable).code, IoError::kAccessDenied);
  EXPECT_EQ(env_.OpenForAppending("Common.lst", &writable).code, IoError::kAccessDenied);
}

TEST_F(PosixEnvTest, AFileOpenForReadingCanBeReplaced) {
  WriteFile("DDA.LST", "old");
  std::unique_ptr<ReadableFile> old_file;
  ASSERT_TRUE(env_.OpenForReading("DDA.LST", &old_file).ok());
  WriteFile("DDA.DD$", "new");
  ASSERT_TRUE(env_.Rename("DDA.DD$", "DDA.LST").ok());
  // The open file is still the old one.
  EXPECT_EQ(ReadStart(*old_file), "old");
}

TEST_F(PosixEnvTest, BreakKeyIsNoticedAndCutsAPauseShort) {
  EXPECT_FALSE(env_.BreakRequested());
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(env_.BreakRequested());
  // Returns at once; a pause that ignored the break would hold the test for an hour.
  env_.SleepForMilliseconds(3'600'000);
  PosixEnv fresh;
  EXPECT_FALSE(fresh.BreakRequested());
}

}  // namespace
}  // namespace platform
