/*
 * Checks which route the bytes of a file take to a TextReader, using the fake's count of the reads
 * that reach each file. A helper goes through the text twice, with Rewind between, so the second
 * pass costs another read unless a copy serves it. Small files should be copied once, larger ones
 * and those already in memory read directly, and a failed open should give no reader.
 */
#include "common/stand_in_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_wrapper.h"
#include "testing/fake_env.h"

namespace common {
namespace {

// Reads the text twice, character by character.
std::string ReadTwice(common::TextReader& reader) {
  std::string text;
  for (int pass = 0; pass < 2; ++pass) {
    reader.Rewind();
    while (!reader.AtEnd()) text.push_back(reader.ReadChar());
  }
  EXPECT_TRUE(reader.status().ok());
  return text;
}

TEST(CopiedFile, ServesASmallFileFromOneRead) {
  testsupport::FakeEnv env;
  env.WriteFile("1.DDA",
                "K\r\n1 a\x1A"
                "b\r\n\x1A\x1A");
  std::unique_ptr<common::TextReader> reader;
  ASSERT_TRUE(OpenWholeText(env, "1.DDA", common::EndMark::kTrailingCtrlZ, &reader).ok());
  // The Ctrl-Z before "b" is content because other bytes follow it; the two at the end are the end
  // mark and belong to neither pass.
  EXPECT_EQ(ReadTwice(*reader),
            "K\r\n1 a\x1A"
            "b\r\nK\r\n1 a\x1A"
            "b\r\n");
  // The file holds 12 bytes and Load asks for 13, so the short answer already shows the end and no
  // second read is needed.
  EXPECT_EQ(env.ReadCount("1.DDA"), 1);
}

TEST(CopiedFile, LeavesALargerFileToTheFile) {
  testsupport::FakeEnv env;
  env.WriteFile("1.DDA", "0123456789abcdefg");
  std::unique_ptr<platform::ReadableFile> file;
  ASSERT_TRUE(env.OpenForReading("1.DDA", &file).ok());
  // The text has 17 characters against a limit of 16, so Load gives false with an ok status and
  // the calls go on to the file.
  common::TextReader reader(std::make_unique<CopiedFile>(std::move(file), 16));
  EXPECT_EQ(ReadTwice(reader), "0123456789abcdefg0123456789abcdefg");
  EXPECT_GE(env.ReadCount("1.DDA"), 2);
}

// The fake's files, as a layer that holds them in memory hands them out; it keeps them open.
class InMemoryEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    class InMemoryFile : public BorrowedFile {
     public:
      using BorrowedFile::BorrowedFile;
      bool InMemory() const override { return true; }
    };
    std::unique_ptr<platform::ReadableFile> opened;
    const platform::IoStatus status = target().OpenForReading(name, &opened);
    if (!status.ok()) return status;
    *file = std::make_unique<InMemoryFile>(*opened);
    // Moving the pointer leaves the file object where it is, so the reference taken by the
    // InMemoryFile stays valid. The environment has to outlive the readers it hands out.
    kept_.push_back(std::move(opened));
    return status;
  }

 private:
  std::vector<std::unique_ptr<platform::ReadableFile>> kept_;
};

TEST(CopiedFile, IsNotMadeOfAFileInMemory) {
  testsupport::FakeEnv disk;
  disk.WriteFile("1.DDA", "K\r\n1 a\r\n");
  InMemoryEnv env(disk);
  std::unique_ptr<common::TextReader> reader;
  ASSERT_TRUE(OpenWholeText(env, "1.DDA", common::EndMark::kTrailingCtrlZ, &reader).ok());
  EXPECT_EQ(ReadTwice(*reader), "K\r\n1 a\r\nK\r\n1 a\r\n");
  // Each pass reads the file where it lies.
  EXPECT_EQ(disk.ReadCount("1.DDA"), 2);
}

TEST(CopiedFile, ReportsAMissingFile) {
  testsupport::FakeEnv env;
  std::unique_ptr<common::TextReader> reader;
  EXPECT_EQ(OpenWholeText(env, "1.DDA", common::EndMark::kCtrlZ, &reader).code,
            platform::IoError::kNotFound);
  EXPECT_EQ(reader, nullptr);
}

}  // namespace
}  // namespace common
