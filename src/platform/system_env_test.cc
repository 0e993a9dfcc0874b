// What only the real file system shows, through the system's own layer: free space, the
// read-ahead window, files replaced while a program runs, and names that stand for no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/default_env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class SystemEnvTest : public ::testing::Test {
 protected:
  SystemEnvTest() : in_dir_(dir_.path()), env_(MakeSystemEnv()) {}

  Env& env() { return *env_; }

  void WriteFile(std::string_view name, std::string_view bytes) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(env().Create(name, &file).ok()) << name;
    ASSERT_TRUE(file->Append(bytes).ok()) << name;
    ASSERT_TRUE(file->Close().ok()) << name;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  std::unique_ptr<Env> env_;
};

std::span<std::uint8_t> AsBytes(std::string& bytes) {
  return {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}

// Bytes without a pattern, so that a read from a wrong offset shows.
std::string PatternBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Reads [offset, offset + asked) and checks it against `expected`, the whole file.
void ExpectReadMatches(ReadableFile& file, const std::string& expected, std::uint64_t offset,
                       std::size_t asked) {
  SCOPED_TRACE(::testing::Message() << "offset " << offset << ", asked " << asked);
  std::string bytes(asked, '\0');
  std::size_t delivered = 0;
  ASSERT_TRUE(file.ReadAt(offset, AsBytes(bytes), &delivered).ok());
  const std::size_t left = offset >= expected.size() ? 0 : expected.size() - offset;
  ASSERT_EQ(delivered, std::min(asked, left));
  ASSERT_EQ(bytes.substr(0, delivered),
            expected.substr(std::min<std::size_t>(offset, expected.size()), delivered));
}

// Memory short on a thread of its own is the work's failure, not the end of the program.
TEST_F(SystemEnvTest, BackgroundWorkThatRunsOutOfMemoryFailsWithNoMemory) {
  const std::unique_ptr<PendingWork> work =
      env().Schedule([]() -> IoStatus { throw std::bad_alloc(); });
  EXPECT_EQ(work->Wait().code, IoError::kNoMemory);
}

TEST_F(SystemEnvTest, FreeSpaceOfCurrentDirectoryIsPositive) {
  EXPECT_GT(env().FreeSpaceOfCurrentDirectory(), 0);
}

TEST_F(SystemEnvTest, SequentialRecordReadsMatchTheFile) {
  const std::string content = PatternBytes(300'001);
  WriteFile("table.dbf", content);
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env().OpenForReading("table.dbf", &file).ok());
  // A header, then records that straddle the window's edges, up to a short last one.
  ExpectReadMatches(*file, content, 0, 161);
  for (std::uint64_t offset = 161; offset < content.size() + 500; offset += 487) {
    ExpectReadMatches(*file, content, offset, 487);
    if (HasFatalFailure()) return;
  }
}

TEST_F(SystemEnvTest, AFileThatGrowsAfterItsOpenIsReadAsItNowStands) {
  WriteFile("DDA.LST", "abc");
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env().OpenForReading("DDA.LST", &file).ok());
  std::unique_ptr<WritableFile> appended;
  ASSERT_TRUE(env().OpenForAppending("DDA.LST", &appended).ok());
  ASSERT_TRUE(appended->Append("defgh").ok());
  ASSERT_TRUE(appended->Close().ok());
  // Past the size at the open the read goes to the file; inside it, a window filled now.
  ExpectReadMatches(*file, "abcdefgh", 0, 8);
  ExpectReadMatches(*file, "abcdefgh", 1, 2);
  ExpectReadMatches(*file, "abcdefgh", 4, 3);
  ExpectReadMatches(*file, "abcdefgh", 2, 100);
}

TEST_F(SystemEnvTest, RandomReadsMatchTheFile) {
  const std::string content = PatternBytes(200'000);
  WriteFile("table.dbf", content);
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env().OpenForReading("table.dbf", &file).ok());
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t offset = random() % (content.size() + 1000);
    // Mostly small reads, some larger than the window.
    const std::size_t asked = i % 10 == 0 ? 60'000 + random() % 80'000 : 1 + random() % 2000;
    ExpectReadMatches(*file, content, offset, asked);
    if (HasFatalFailure()) return;
    // Back into the part just read, and just before it.
    ExpectReadMatches(*file, content, offset + asked / 2, asked);
    ExpectReadMatches(*file, content, offset > 10 ? offset - 10 : 0, 20);
    if (HasFatalFailure()) return;
  }
}

TEST_F(SystemEnvTest, FileReplacedByAShorterOneIsSeenByTheNextOpen) {
  WriteFile("DDA.LST", std::string(100'000, 'a'));
  std::unique_ptr<ReadableFile> old_file;
  ASSERT_TRUE(env().OpenForReading("DDA.LST", &old_file).ok());
  std::uint64_t old_stamp = 0;
  ASSERT_TRUE(old_file->ModificationStamp(&old_stamp).ok());
  ExpectReadMatches(*old_file, std::string(100'000, 'a'), 0, 300);
  // Windows does not rename over a file that is open.
  old_file.reset();

  WriteFile("DDA.DD$", "bbbbbbbbbb");
  ASSERT_TRUE(env().Rename("DDA.DD$", "DDA.LST").ok());
  std::unique_ptr<ReadableFile> new_file;
  ASSERT_TRUE(env().OpenForReading("DDA.LST", &new_file).ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(new_file->Size(&size).ok());
  EXPECT_EQ(size, 10u);
  ExpectReadMatches(*new_file, "bbbbbbbbbb", 0, 300);
  std::uint64_t new_stamp = 0;
  ASSERT_TRUE(new_file->ModificationStamp(&new_stamp).ok());
  EXPECT_NE(new_stamp, old_stamp);

  // Emptied in place and written shorter: the same file, new content.
  WriteFile("DDA.LST", "cc");
  std::unique_ptr<ReadableFile> rewritten;
  ASSERT_TRUE(env().OpenForReading("DDA.LST", &rewritten).ok());
  ExpectReadMatches(*rewritten, "cc", 0, 300);
}

TEST_F(SystemEnvTest, FileInThePlaceOfADirectoryIsAMissingPath) {
  WriteFile("DDA", "not a directory");
  std::unique_ptr<ReadableFile> file;
  EXPECT_EQ(env().OpenForReading("DDA/00010000.DDA", &file).code, IoError::kPathNotFound);
  std::unique_ptr<WritableFile> writable;
  EXPECT_EQ(env().Create("DDA/00010000.DDA", &writable).code, IoError::kPathNotFound);
  std::vector<std::string> names;
  EXPECT_EQ(env().ListDirectory("DDA", &names).code, IoError::kPathNotFound);
}

TEST_F(SystemEnvTest, NameWithANulByteNamesNoFile) {
  WriteFile("a", "x");
  std::unique_ptr<ReadableFile> file;
  EXPECT_EQ(env().OpenForReading(std::string_view("a\0b", 3), &file).code, IoError::kNotFound);
  EXPECT_EQ(env().Remove(std::string_view("a\0b", 3)).code, IoError::kNotFound);
  EXPECT_TRUE(env().OpenForReading("a", &file).ok());
}

}  // namespace
}  // namespace platform
