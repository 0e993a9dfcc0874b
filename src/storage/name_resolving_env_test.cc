#include "storage/name_resolving_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/default_env.h"
#include "platform/env_wrapper.h"
#include "platform/whole_file_io.h"
#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace storage {
namespace {

using platform::MakeSystemEnv;

// Counts the calls that read a directory.
class CountingEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override {
    ++listings;
    return EnvWrapper::ListDirectory(dir, names);
  }
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override {
    ++stamps;
    return EnvWrapper::DirectoryStamp(dir, stamp);
  }

  int listings = 0;
  int stamps = 0;
};

// A file system whose directory stamps never move, as when changes fall within one tick of a
// coarse clock.
class FrozenStampEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override {
    const IoStatus status = EnvWrapper::DirectoryStamp(dir, stamp);
    *stamp = 0;
    return status;
  }
};

std::string ReadThrough(Env& env, std::string_view name) {
  std::string bytes;
  const IoStatus status = ReadWholeFile(env, name, &bytes);
  if (!status.ok()) return "<error " + std::to_string(static_cast<int>(status.code)) + ">";
  return bytes;
}

std::string NotFound() {
  return "<error " + std::to_string(static_cast<int>(IoError::kNotFound)) + ">";
}

IoStatus WriteThrough(Env& env, std::string_view name, std::string_view bytes) {
  std::unique_ptr<WritableFile> file;
  IoStatus status = env.Create(name, &file);
  if (status.ok()) status = file->Append(bytes);
  if (status.ok()) status = file->Close();
  return status;
}

// A data directory as a DOS copy leaves it: names in mixed case, each file holding its own name.
class NameResolvingEnvTest : public ::testing::Test {
 protected:
  NameResolvingEnvTest() {
    for (const char* name : {"COMMON.LST", "common.tbl", "dda.lst", "dda/00010000.dda"}) {
      disk_.WriteFile(name, name);
    }
  }

  testsupport::FakeEnv disk_;
  NameResolvingEnv env_{disk_};
};

TEST_F(NameResolvingEnvTest, FindsNamesWithoutRegardToCase) {
  struct Case {
    std::string_view name;
    std::string_view on_disk;
  };
  const Case cases[] = {
      {"Common.lst", "COMMON.LST"},
      {"COMMON.LST", "COMMON.LST"},
      {"Common.tbl", "common.tbl"},
      {"DDA.LST", "dda.lst"},
      {"DDA\\00010000.DDA", "dda/00010000.dda"},
      {"dda/00010000.DDA", "dda/00010000.dda"},
      {"DDA\\\\00010000.dda", "dda/00010000.dda"},
      {".\\DDA\\00010000.dda", "dda/00010000.dda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadThrough(env_, c.name), c.on_disk);
  }
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory("DDA", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"00010000.dda"});
  std::uint64_t stamp = 0;
  EXPECT_TRUE(env_.DirectoryStamp("Dda", &stamp).ok());
  EXPECT_TRUE(env_.CheckDirectoryWritable("Dda").ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(env_.Stat("DDA\\00010000.DDA", &size, &stamp).ok());
  EXPECT_EQ(size, std::string_view("dda/00010000.dda").size());
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env_.OpenForWriting("Dda.Lst", &file).ok());
  ASSERT_TRUE(file->Append("DDA").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(disk_.ReadFile("dda.lst"), "DDA.lst");
}

TEST_F(NameResolvingEnvTest, ExactSpellingWinsOverACaseMatch) {
  disk_.WriteFile("Common.lst", "Common.lst");
  EXPECT_EQ(ReadThrough(env_, "Common.lst"), "Common.lst");
  EXPECT_EQ(ReadThrough(env_, "COMMON.LST"), "COMMON.LST");
  EXPECT_EQ(ReadThrough(env_, "common.lst"), "COMMON.LST");  // first in byte order
  // The upper-case spelling gone, the other one answers for every spelling.
  ASSERT_TRUE(env_.Remove("COMMON.LST").ok());
  EXPECT_EQ(ReadThrough(env_, "common.lst"), "Common.lst");
  EXPECT_EQ(ReadThrough(env_, "COMMON.LST"), "Common.lst");
}

TEST_F(NameResolvingEnvTest, FirstCaseMatchInByteOrderWins) {
  disk_.WriteFile("dATA.LST", "dATA.LST");
  disk_.WriteFile("Data.lst", "Data.lst");
  disk_.WriteFile("data.l\xE9", "data.l\xE9");  // other bytes match only themselves
  EXPECT_EQ(ReadThrough(env_, "DATA.LST"), "Data.lst");
  EXPECT_EQ(ReadThrough(env_, "DATA.L\xC9"), NotFound());
  // Removed through the wrapper, the next in byte order takes its place.
  ASSERT_TRUE(env_.Remove("DATA.LST").ok());
  EXPECT_FALSE(disk_.Exists("Data.lst"));
  EXPECT_EQ(ReadThrough(env_, "DATA.LST"), "dATA.LST");
}

TEST_F(NameResolvingEnvTest, CreateWritesOverTheMatchingFile) {
  ASSERT_TRUE(WriteThrough(env_, "Common.Lst", "new").ok());
  EXPECT_EQ(disk_.ReadFile("COMMON.LST"), "new");
  EXPECT_EQ(disk_.FileNames(),
            (std::vector<std::string>{"COMMON.LST", "common.tbl", "dda.lst", "dda/00010000.dda"}));
}

TEST_F(NameResolvingEnvTest, CreateOfANewNameKeepsTheProgramsSpelling) {
  ASSERT_TRUE(WriteThrough(env_, "DDA\\00010001.DDA", "key").ok());
  ASSERT_TRUE(env_.MakeDirectory("Sub").ok());
  ASSERT_TRUE(WriteThrough(env_, "SUB\\Form1.Tnt", "1").ok());
  EXPECT_EQ(disk_.FileNames(),
            (std::vector<std::string>{"COMMON.LST", "Sub/Form1.Tnt", "common.tbl", "dda.lst",
                                      "dda/00010000.dda", "dda/00010001.DDA"}));
  EXPECT_EQ(ReadThrough(env_, "dda\\00010001.dda"), "key");
  EXPECT_EQ(env_.MakeDirectory("SUB").code, IoError::kAccessDenied);
}

TEST_F(NameResolvingEnvTest, SeesFilesCreatedBehindItsBack) {
  EXPECT_EQ(ReadThrough(env_, "DDA\\00010001.DDA"), NotFound());
  disk_.WriteFile("dda/00010001.dda", "late");
  EXPECT_EQ(ReadThrough(env_, "DDA\\00010001.DDA"), "late");
  // A create writes over a file that came behind its back rather than make a second one.
  disk_.WriteFile("dda/00010003.dda", "late");
  ASSERT_TRUE(WriteThrough(env_, "DDA\\00010003.DDA", "mine").ok());
  EXPECT_EQ(disk_.ReadFile("dda/00010003.dda"), "mine");
  EXPECT_FALSE(disk_.Exists("dda/00010003.DDA"));
}

TEST_F(NameResolvingEnvTest, DoesNotSeeFilesRemovedBehindItsBack) {
  EXPECT_EQ(ReadThrough(env_, "Common.lst"), "COMMON.LST");
  ASSERT_TRUE(disk_.Remove("COMMON.LST").ok());
  EXPECT_EQ(ReadThrough(env_, "Common.lst"), NotFound());
  ASSERT_TRUE(WriteThrough(env_, "Common.lst", "new").ok());
  EXPECT_TRUE(disk_.Exists("Common.lst"));
}

TEST_F(NameResolvingEnvTest, StaysRightWhenDirectoryStampsDoNotMove) {
  FrozenStampEnv frozen(disk_);
  NameResolvingEnv env(frozen);
  disk_.WriteFile("Common.lst", "Common.lst");
  EXPECT_EQ(ReadThrough(env, "common.lst"), "COMMON.LST");
  // The exact spelling, gone behind its back: the next match takes its place.
  ASSERT_TRUE(disk_.Remove("Common.lst").ok());
  EXPECT_EQ(ReadThrough(env, "Common.lst"), "COMMON.LST");
  // A listed match that is gone makes the listing be read again.
  ASSERT_TRUE(disk_.Remove("COMMON.LST").ok());
  disk_.WriteFile("common.LST", "common.LST");
  EXPECT_EQ(ReadThrough(env, "Common.lst"), "common.LST");
  ASSERT_TRUE(disk_.Remove("common.LST").ok());
  EXPECT_EQ(ReadThrough(env, "Common.lst"), NotFound());
}

TEST_F(NameResolvingEnvTest, RenameOntoACaseMatchReplacesIt) {
  ASSERT_TRUE(WriteThrough(env_, "DDA\\00010000.DD$", "merged").ok());
  ASSERT_TRUE(env_.Rename("DDA\\00010000.DD$", "DDA\\00010000.DDA").ok());
  EXPECT_EQ(disk_.FileNames(),
            (std::vector<std::string>{"COMMON.LST", "common.tbl", "dda.lst", "dda/00010000.dda"}));
  EXPECT_EQ(disk_.ReadFile("dda/00010000.dda"), "merged");
  // Removed first, as a merge does, the old name is free and the program's spelling is taken.
  ASSERT_TRUE(WriteThrough(env_, "DDA\\00010000.DD$", "again").ok());
  ASSERT_TRUE(env_.Remove("DDA\\00010000.DDA").ok());
  ASSERT_TRUE(env_.Rename("DDA\\00010000.DD$", "DDA\\00010000.DDA").ok());
  EXPECT_EQ(disk_.ReadFile("dda/00010000.DDA"), "again");
  EXPECT_FALSE(disk_.Exists("dda/00010000.DD$"));
  ASSERT_TRUE(WriteThrough(env_, "dda\\00010000.dda", "third").ok());
  EXPECT_EQ(disk_.ReadFile("dda/00010000.DDA"), "third");
  EXPECT_FALSE(disk_.Exists("dda/00010000.dda"));
}

TEST_F(NameResolvingEnvTest, MissingDirectoryComponentIsAMissingPath) {
  std::unique_ptr<ReadableFile> readable;
  std::unique_ptr<WritableFile> writable;
  for (std::string_view name : {"NODIR\\00010000.DDA", "Common.lst\\x", "DDA\\NODIR\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(env_.OpenForReading(name, &readable).code, IoError::kPathNotFound);
    EXPECT_EQ(env_.Create(name, &writable).code, IoError::kPathNotFound);
    EXPECT_EQ(env_.Remove(name).code, IoError::kPathNotFound);
    EXPECT_EQ(env_.Rename("COMMON.LST", name).code, IoError::kPathNotFound);
  }
  EXPECT_EQ(ReadThrough(env_, "COMMON.LST"), "COMMON.LST");
}

// A layer whose files take their bits by other means: its CopyPermissions does nothing.
class NoPermissionsEnv : public CountingEnv {
 public:
  using CountingEnv::CountingEnv;
  bool CopiesPermissions() override { return false; }
};

TEST_F(NameResolvingEnvTest, CopiesPermissionsBetweenTheNamesOnDisk) {
  ASSERT_TRUE(env_.CopyPermissions("Common.Lst", "DDA\\00010000.DDA").ok());
  std::vector<std::string> given;
  for (const auto& op : disk_.Operations()) {
    if (op.kind == testsupport::FakeEnv::OpKind::kCopyPermissions && op.result == IoError::kOk) {
      given.push_back(op.name + " -> " + op.detail);
    }
  }
  EXPECT_EQ(given, std::vector<std::string>{"COMMON.LST -> dda/00010000.dda"});
  // Over a layer that gives no bits, the names are not even looked up.
  NoPermissionsEnv none(disk_);
  NameResolvingEnv env(none);
  EXPECT_TRUE(env.CopyPermissions("Common.Lst", "DDA\\00010000.DDA").ok());
  EXPECT_EQ(none.listings, 0);
}

TEST(NameResolvingEnvCost, CreatesInOneDirectoryListItOnce) {
  testsupport::FakeEnv disk;
  ASSERT_TRUE(disk.MakeDirectory("dda").ok());
  CountingEnv counting(disk);
  NameResolvingEnv env(counting);
  constexpr int kFiles = 10'000;
  char name[32];
  for (int i = 1; i <= kFiles; ++i) {
    std::snprintf(name, sizeof name, "DDA\\%08d.DDA", i);
    ASSERT_TRUE(WriteThrough(env, name, "key").ok()) << name;
    ASSERT_LE(counting.listings, 2) << name;
  }
  EXPECT_LE(counting.stamps, 3 * kFiles + 4);
  // Merging into each: temporary file, old file removed, temporary renamed.
  for (int i = 1; i <= kFiles; ++i) {
    std::snprintf(name, sizeof name, "dda\\%08d.dd$", i);
    const std::string temp = name;
    std::snprintf(name, sizeof name, "dda\\%08d.dda", i);
    ASSERT_TRUE(WriteThrough(env, temp, "merged").ok()) << temp;
    ASSERT_TRUE(env.Remove(name).ok()) << name;
    ASSERT_TRUE(env.Rename(temp, name).ok()) << name;
    ASSERT_LE(counting.listings, 2) << name;
  }
  EXPECT_EQ(disk.FileNames().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(ReadThrough(env, "DDA\\00000001.DDA"), "merged");
}

// The system's own files, in a directory of the test's own.
class NameResolvingEnvOnDisk : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_{dir_.path()};
  const std::unique_ptr<Env> system_ = MakeSystemEnv();
};

TEST_F(NameResolvingEnvOnDisk, ResolvesMixedCaseNames) {
  Env& disk = *system_;
  ASSERT_TRUE(disk.MakeDirectory("dda").ok());
  ASSERT_TRUE(WriteThrough(disk, "dda/00010000.dda", "key").ok());
  NameResolvingEnv env(disk);
  EXPECT_EQ(ReadThrough(env, "DDA\\00010000.DDA"), "key");
  ASSERT_TRUE(WriteThrough(env, "DDA\\00010000.DD$", "merged").ok());
  ASSERT_TRUE(env.Rename("DDA\\00010000.DD$", "DDA\\00010000.DDA").ok());
  std::vector<std::string> names;
  ASSERT_TRUE(disk.ListDirectory("dda", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"00010000.dda"});
  EXPECT_EQ(ReadThrough(disk, "dda/00010000.dda"), "merged");
}

// The layer takes a directory whose spelling it has seen match for every name in it: a
// directory renamed behind its back must still be found under its new spelling, and a name that
// then matches no directory must not be taken for one.
TEST_F(NameResolvingEnvOnDisk, FollowsADirectoryRenamedBehindItsBack) {
  Env& disk = *system_;
  ASSERT_TRUE(disk.MakeDirectory("DDA").ok());
  NameResolvingEnv env(disk);
  ASSERT_TRUE(WriteThrough(env, "DDA\\00010000.DDA", "key").ok());
  EXPECT_EQ(ReadThrough(env, "DDA\\00010000.DDA"), "key");
  ASSERT_EQ(std::rename("DDA", "dda"), 0);
  EXPECT_EQ(ReadThrough(env, "DDA\\00010000.DDA"), "key");
  ASSERT_TRUE(WriteThrough(env, "DDA\\00010001.DDA", "new").ok());
  EXPECT_EQ(ReadThrough(disk, "dda/00010001.DDA"), "new");
  ASSERT_EQ(std::rename("dda", "Other"), 0);
  std::unique_ptr<ReadableFile> file;
  EXPECT_EQ(env.OpenForReading("DDA\\00010000.DDA", &file).code, IoError::kPathNotFound);
  std::unique_ptr<WritableFile> created;
  EXPECT_EQ(env.Create("DDA\\00010002.DDA", &created).code, IoError::kPathNotFound);
  EXPECT_EQ(ReadThrough(env, "OTHER\\00010001.DDA"), "new");
}

}  // namespace
}  // namespace storage
