#include "common/stand_in_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  EXPECT_EQ(ReadTwice(*reader),
            "K\r\n1 a\x1A"
            "b\r\nK\r\n1 a\x1A"
            "b\r\n");
  EXPECT_EQ(env.ReadCount("1.DDA"), 1);
}

TEST(CopiedFile, LeavesALargerFileToTheFile) {
  testsupport::FakeEnv env;
  env.WriteFile("1.DDA", "0123456789abcdefg");
  std::unique_ptr<platform::ReadableFile> file;
  ASSERT_TRUE(env.OpenForReading("1.DDA", &file).ok());
  common::TextReader reader(std::make_unique<CopiedFile>(std::move(file), 16));
  EXPECT_EQ(ReadTwice(reader), "0123456789abcdefg0123456789abcdefg");
  EXPECT_GE(env.ReadCount("1.DDA"), 2);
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
