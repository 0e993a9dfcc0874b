#include "platform/file_replacer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_env.h"
#include "testing/fault_env.h"

namespace platform {
namespace {

using testsupport::FakeEnv;
using Kind = FakeEnv::OpKind;

// Old files of several sizes, so that recycled temporary files are both longer and shorter than
// the bytes they take.
const std::map<std::string, std::string> kOld = {
    {"D/A.DDA", "aaaaaaaaaaaaaaaaaaaa"},
    {"D/B.DDA", "b"},
    {"D/C.DDA", "cccccccccc"},
    {"D/E.DDA", ""},
    {"D/F.DDA", "ffffff"},
    {"D/G.DDA", "gggggggggggggggggggggggggg"},
};

std::string NewBytes(const std::string& name) {
  return "new " + name + std::string(name.size() % 7, '+');
}

class FileReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : kOld) fake_.WriteFile(name, bytes);
  }

  FileReplacer::Options Options(std::size_t batch) {
    FileReplacer::Options options;
    options.batch = batch;
    options.temp_name = [](std::string_view name) {
      return std::string(name.substr(0, name.size() - 1)) + "$";
    };
    options.on_refused = [this](std::string_view name) { refused_.emplace_back(name); };
    return options;
  }

  // Replaces every old file, then finishes.
  IoStatus ReplaceAll(Env& env, std::size_t batch) {
    FileReplacer replacer(env, Options(batch));
    for (const auto& [name, bytes] : kOld) {
      const IoStatus replaced = replacer.Replace(name, NewBytes(name));
      if (!replaced.ok()) {
        replacer.Abandon();
        return replaced;
      }
    }
    return replacer.Finish();
  }

  FakeEnv fake_;
  std::vector<std::string> refused_;
};

// Recycled temporary files are longer and shorter than the bytes they take.
TEST_F(FileReplacerTest, EveryFileGetsItsNewBytesAndNoTemporaryFileStays) {
  for (const std::size_t batch :
       {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{100}}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    SetUp();
    ASSERT_TRUE(ReplaceAll(fake_, batch).ok());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : kOld) {
      names.push_back(name);
      EXPECT_EQ(fake_.ReadFile(name), NewBytes(name)) << name;
    }
    EXPECT_EQ(fake_.FileNames(), names);
    EXPECT_TRUE(refused_.empty());
  }
}

// The order that makes a power cut harmless, read off the operations: a temporary file is
// synced before it is swapped in, and an old file swapped out is written again only after a
// sync that followed its swap. With batches of one the old files are taken up again at once.
TEST_F(FileReplacerTest, NoFileIsSwappedInOrWrittenAgainBeforeASync) {
  ASSERT_TRUE(ReplaceAll(fake_, 1).ok());
  int syncs = 0;
  std::map<std::string, int> written_at;  // temporary name -> syncs when last written
  std::map<std::string, int> swapped_at;  // temporary name -> syncs when it took an old file
  int reused = 0;
  for (const FakeEnv::Operation& op : fake_.Operations()) {
    switch (op.kind) {
      case Kind::kSyncFileSystem:
        EXPECT_EQ(op.name, "D");
        ++syncs;
        break;
      case Kind::kCreate:
      case Kind::kOpenForWriting:
      case Kind::kTruncate:
        if (op.kind != Kind::kCreate) {
          ++reused;
          ASSERT_TRUE(swapped_at.contains(op.name)) << op.name;
          EXPECT_LT(swapped_at[op.name], syncs) << op.name << " written before its swap was synced";
        }
        written_at[op.name] = syncs;
        break;
      case Kind::kExchange:
        ASSERT_TRUE(written_at.contains(op.name)) << op.name;
        EXPECT_LT(written_at[op.name], syncs) << op.name << " swapped in before it was synced";
        swapped_at[op.name] = syncs;
        break;
      case Kind::kRename:
        ADD_FAILURE() << "renamed " << op.name;
        break;
      default:
        break;
    }
  }
  EXPECT_GT(reused, 0);
  // Two sets of temporary files serve any number of files.
  EXPECT_LE(written_at.size(), 2u);
}

TEST_F(FileReplacerTest, WithoutTheSwapTheTemporaryFileIsRenamedOverTheOldOne) {
  fake_.SetExchangeSupported(false);
  ASSERT_TRUE(ReplaceAll(fake_, 2).ok());
  for (const auto& [name, bytes] : kOld) EXPECT_EQ(fake_.ReadFile(name), NewBytes(name)) << name;
  EXPECT_EQ(fake_.FileNames().size(), kOld.size());
  int renames = 0;
  for (const FakeEnv::Operation& op : fake_.Operations()) {
    EXPECT_NE(op.kind, Kind::kOpenForWriting) << "an old file taken up without a swap";
    if (op.kind == Kind::kRename) ++renames;
  }
  EXPECT_EQ(renames, static_cast<int>(kOld.size()));
}

// A directory whose file system cannot swap ends the swapping for all: the old files already
// swapped out elsewhere are no longer taken up, since no sync would order their bytes.
TEST_F(FileReplacerTest, OnceASwapIsNotSupportedNoOldFileIsTakenUpAgain) {
  FileReplacer replacer(fake_, Options(1));
  ASSERT_TRUE(replacer.Replace("D/A.DDA", "new a").ok());
  ASSERT_TRUE(replacer.Replace("D/B.DDA", "new b").ok());
  fake_.SetExchangeSupported(false);
  // C's bytes were synced before its swap was found missing; it is renamed into place.
  ASSERT_TRUE(replacer.Replace("D/C.DDA", "new c").ok());
  const std::size_t flipped = fake_.Operations().size();
  ASSERT_TRUE(replacer.Replace("D/E.DDA", "new e").ok());
  ASSERT_TRUE(replacer.Replace("D/F.DDA", "new f").ok());
  ASSERT_TRUE(replacer.Finish().ok());
  for (std::size_t i = flipped; i < fake_.Operations().size(); ++i) {
    EXPECT_NE(fake_.Operations()[i].kind, Kind::kOpenForWriting) << fake_.Operations()[i].name;
  }
  EXPECT_EQ(fake_.ReadFile("D/C.DDA"), "new c");
  EXPECT_EQ(fake_.ReadFile("D/E.DDA"), "new e");
  EXPECT_EQ(fake_.ReadFile("D/F.DDA"), "new f");
  EXPECT_EQ(fake_.FileNames().size(), kOld.size());
}

TEST_F(FileReplacerTest, AFileThatRefusesToBeReplacedKeepsItsBytesAndTheOthersGoOn) {
  fake_.SetReadOnly("D/C.DDA");
  ASSERT_TRUE(ReplaceAll(fake_, 2).ok());
  EXPECT_EQ(refused_, std::vector<std::string>{"D/C.DDA"});
  for (const auto& [name, bytes] : kOld) {
    EXPECT_EQ(fake_.ReadFile(name), name == "D/C.DDA" ? bytes : NewBytes(name)) << name;
  }
  EXPECT_EQ(fake_.FileNames().size(), kOld.size());
}

TEST_F(FileReplacerTest, ATemporaryNameInUseIsPassedOver) {
  fake_.WriteFile("D/A.DD$", "another file");
  FileReplacer::Options options = Options(4);
  options.taken = [this](std::string_view name) { return fake_.Exists(name); };
  FileReplacer replacer(fake_, options);
  ASSERT_TRUE(replacer.Replace("D/A.DDA", "new").ok());
  ASSERT_TRUE(replacer.Finish().ok());
  EXPECT_EQ(fake_.ReadFile("D/A.DDA"), "new");
  EXPECT_EQ(fake_.ReadFile("D/A.DD$"), "another file");
  EXPECT_FALSE(fake_.Exists("D/A.DD$$"));
}

// Whatever operation fails, each file is whole, old or new, and no temporary file stays unless
// it was its removal that failed.
TEST_F(FileReplacerTest, AFailureAnywhereLeavesEveryFileWholeAndNoTemporaryFile) {
  // The fake's record of a clean run without its Stat calls, which the fault double does not
  // count, numbers the operations as the double does.
  ASSERT_TRUE(ReplaceAll(fake_, 2).ok());
  std::vector<FakeEnv::Operation> clean;
  for (const FakeEnv::Operation& op : fake_.Operations()) {
    if (op.kind != Kind::kStat) clean.push_back(op);
  }
  for (std::size_t k = 1; k <= clean.size(); ++k) {
    SCOPED_TRACE("operation " + std::to_string(k) + ", " + OpKindName(clean[k - 1].kind) + " " +
                 clean[k - 1].name);
    FakeEnv fake;
    for (const auto& [name, bytes] : kOld) fake.WriteFile(name, bytes);
    testsupport::FaultEnv faults(fake);
    faults.FailAt(static_cast<int>(k), IoError::kWriteFault, /*persistent=*/false);
    // A temporary file that cannot be removed at the end fails nothing: every file is in place.
    EXPECT_EQ(ReplaceAll(faults, 2).ok(), clean[k - 1].kind == Kind::kRemove);
    for (const auto& [name, bytes] : kOld) {
      const std::optional<std::string> now = fake.ReadFile(name);
      EXPECT_TRUE(now == bytes || now == NewBytes(name)) << name << ": " << now.value_or("(gone)");
    }
    if (clean[k - 1].kind != Kind::kRemove) {
      EXPECT_EQ(fake.FileNames().size(), kOld.size());
    }
  }
}

}  // namespace
}  // namespace platform
