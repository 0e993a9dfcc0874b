#include "convert/check/preflight.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/default_env.h"
#include "platform/env_wrapper.h"
#include "testing/dbf_builder.h"
#include "testing/fake_env.h"
#include "testing/regex_matcher.h"
#include "tools/sample_data.h"

namespace convert {
namespace {

// A disk on which every open of the translation table after the first reads only its first
// chunk: later reads fail, as a failing sector would.
class FailingTableEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    const platform::IoStatus status = EnvWrapper::OpenForReading(name, file);
    if (status.ok() && name == "Common.tbl" && ++opens_ > 1) {
      *file = std::make_unique<FailingFile>(std::move(*file));
    }
    return status;
  }

 private:
  class FailingFile : public platform::ReadableFile {
   public:
    explicit FailingFile(std::unique_ptr<platform::ReadableFile> file) : file_(std::move(file)) {}
    platform::IoStatus Size(std::uint64_t* size) override { return file_->Size(size); }
    platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* delivered) override {
      if (offset > 0) {
        *delivered = 0;
        return platform::IoStatus::Error(platform::IoError::kReadFault);
      }
      return file_->ReadAt(offset, dst, delivered);
    }
    platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
      return file_->ModificationStamp(stamp);
    }

   private:
    std::unique_ptr<platform::ReadableFile> file_;
  };

  int opens_ = 0;
};

TEST(RunPreflightDeathTest, ARuntimeErrorInASimulatedRunIsReportedWithExitCodeOne) {
  // Where the system ignores case, the held runs ask the disk by one folded spelling, which only
  // a disk that ignores case too (the system's, not this fake) answers.
  if (platform::SystemNamesIgnoreCase()) GTEST_SKIP() << "the fake disk tells case apart";
  testsupport::FakeEnv disk;
  testsupport::DbfBuilder table;
  table.Field('C', "ID", 6).Record({"C001"});
  disk.WriteFile("CLIENTS.DBF", table.Build());
  disk.WriteFile("Common.lst",
                 sample_data::CrLfLines({sample_data::CommonListLine("CLIENTS.DBF", "1", "1")}));
  // Comments beyond the first chunk the table is read in, before the section: a read error
  // there, while the section is still looked for, ends the run.
  std::string translation;
  while (translation.size() < 100'000) translation += "* a comment line of the table\r\n";
  disk.WriteFile("Common.tbl", translation + sample_data::CrLfLines(
                                                 {sample_data::TranslationLine('1', "1", "1")}));
  ASSERT_TRUE(disk.MakeDirectory("DDA").ok());
  FailingTableEnv env(disk);
  // The survey reads the table whole; the simulated convert 2 meets the fault.
  EXPECT_EXIT(RunPreflight(env, false), ::testing::ExitedWithCode(1),
              testsupport::ContainsExtendedRegex(
                  "convert --check: the runs would end the program with exit code 100: Runtime "
                  "error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\nNothing was written\\.\n"));
}

}  // namespace
}  // namespace convert
