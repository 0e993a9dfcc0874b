#include "storage/file_replacer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/default_env.h"
#include "platform/env_wrapper.h"
#include "testing/fake_env.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"

namespace storage {
namespace {

using platform::MakeSystemEnv;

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

// Records the replacer's writes, swaps and syncs in one line of events, a sync as two: its start,
// from which on it makes durable what was written before, and its end, once it is waited for.
class SyncSpanEnv : public EnvWrapper {
 public:
  enum class Event { kWrite, kSwap, kSyncStart, kSyncEnd };
  struct Step {
    Event event;
    std::string name;  // the file; for a sync, its number in the order of starts
  };

  explicit SyncSpanEnv(Env& target) : EnvWrapper(target) {}

  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    steps.push_back({Event::kWrite, std::string(name)});
    return EnvWrapper::Create(name, file);
  }
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    steps.push_back({Event::kWrite, std::string(name)});
    return EnvWrapper::OpenForWriting(name, file);
  }
  IoStatus Truncate(std::string_view name, std::uint64_t size) override {
    steps.push_back({Event::kWrite, std::string(name)});
    return EnvWrapper::Truncate(name, size);
  }
  IoStatus Exchange(std::string_view first, std::string_view second) override {
    steps.push_back({Event::kSwap, std::string(first)});
    return EnvWrapper::Exchange(first, second);
  }
  IoStatus Rename(std::string_view from, std::string_view to) override {
    ADD_FAILURE() << "renamed " << from;
    return EnvWrapper::Rename(from, to);
  }
  std::unique_ptr<PendingWork> StartSyncFileSystem(std::string_view dir) override {
    EXPECT_EQ(dir, "D");
    const std::string number = std::to_string(started_++);
    steps.push_back({Event::kSyncStart, number});
    return std::make_unique<Span>(*this, number, target().SyncFileSystem(dir));
  }

  std::vector<Step> steps;

 private:
  class Span : public PendingWork {
   public:
    Span(SyncSpanEnv& env, std::string number, IoStatus status)
        : env_(env), number_(std::move(number)), status_(status) {}
    IoStatus Wait() override {
      if (!ended_) env_.steps.push_back({Event::kSyncEnd, number_});
      ended_ = true;
      return status_;
    }

   private:
    SyncSpanEnv& env_;
    std::string number_;
    IoStatus status_;
    bool ended_ = false;
  };

  int started_ = 0;
};

// The order that makes a power cut harmless, read off the operations: a temporary file is
// swapped in only after a sync that started after it was written has ended, and an old file
// swapped out is written again only after a sync that started after its swap has ended. The syncs
// run while the next files are written. With batches of one the old files are taken up soon.
TEST_F(FileReplacerTest, NoFileIsSwappedInOrWrittenAgainBeforeASyncHasMadeItDurable) {
  using Event = SyncSpanEnv::Event;
  SyncSpanEnv spans(fake_);
  ASSERT_TRUE(ReplaceAll(spans, 1).ok());
  int started = 0;
  int ended = -1;  // the number of the last sync that has ended (they end in order)
  std::map<std::string, int> written_at;  // temporary name -> syncs started when last written
  std::map<std::string, int>
      swapped_at;  // temporary name -> syncs started when it took an old file
  bool written_during_a_sync = false;
  int reused = 0;
  for (const SyncSpanEnv::Step& step : spans.steps) {
    switch (step.event) {
      case Event::kSyncStart:
        ++started;
        break;
      case Event::kSyncEnd:
        EXPECT_EQ(std::stoi(step.name), ended + 1);
        ended = std::stoi(step.name);
        break;
      case Event::kWrite:
        if (swapped_at.contains(step.name)) {
          ++reused;
          EXPECT_GE(ended, swapped_at[step.name])
              << step.name << " written before its swap was durable";
        }
        if (started > ended + 1) written_during_a_sync = true;
        written_at[step.name] = started;
        break;
      case Event::kSwap:
        ASSERT_TRUE(written_at.contains(step.name)) << step.name;
        EXPECT_GE(ended, written_at[step.name]) << step.name << " swapped in before it was durable";
        swapped_at[step.name] = started;
        break;
    }
  }
  EXPECT_GT(reused, 0);
  EXPECT_TRUE(written_during_a_sync);
  // Five sets of temporary files serve any number of files.
  EXPECT_LE(written_at.size(), 5u);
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

// Another program changes the file `name` after its new bytes were written, before they take its
// place: at the sync before a batch's swaps, or as the new file takes the old one's permissions.
class ChangesBeforeThePlacing : public EnvWrapper {
 public:
  enum class Moment { kSync, kCopyPermissions };
  ChangesBeforeThePlacing(FakeEnv& fake, Moment moment, std::string name)
      : EnvWrapper(fake), fake_(fake), moment_(moment), name_(std::move(name)) {}
  std::unique_ptr<PendingWork> StartSyncFileSystem(std::string_view dir) override {
    if (moment_ == Moment::kSync) Change();
    return target().StartSyncFileSystem(dir);
  }
  IoStatus CopyPermissions(std::string_view from, std::string_view to) override {
    if (moment_ == Moment::kCopyPermissions && from == name_) Change();
    return target().CopyPermissions(from, to);
  }

 private:
  void Change() { fake_.WriteFile(name_, "by another"); }
  FakeEnv& fake_;
  Moment moment_;
  std::string name_;
};

// The file's stamp is asked right before it goes: a change made after the program read it, even
// once its bytes wait beside it, keeps it as another program left it, batched or alone.
TEST_F(FileReplacerTest, AFileChangedBeforeItsPlacingIsLeftAsItStands) {
  using Moment = ChangesBeforeThePlacing::Moment;
  for (const Moment moment : {Moment::kSync, Moment::kCopyPermissions}) {
    SCOPED_TRACE(moment == Moment::kSync ? "batched" : "alone");
    FakeEnv fake;
    for (const auto& [name, bytes] : kOld) fake.WriteFile(name, bytes);
    ChangesBeforeThePlacing others(fake, moment, "D/C.DDA");
    std::vector<std::string> changed;
    FileReplacer::Options options = Options(2);
    options.on_changed = [&changed](std::string_view name) { changed.emplace_back(name); };
    FileReplacer replacer(others, options);
    for (const auto& [name, bytes] : kOld) {
      std::uint64_t size = 0;
      std::uint64_t stamp = 0;
      ASSERT_TRUE(fake.Stat(name, &size, &stamp).ok());
      const IoStatus replaced = moment == Moment::kSync
                                    ? replacer.Replace(name, NewBytes(name), stamp)
                                    : replacer.ReplaceAlone(name, NewBytes(name), stamp);
      ASSERT_TRUE(replaced.ok()) << name;
    }
    ASSERT_TRUE(replacer.Finish().ok());
    EXPECT_EQ(changed, std::vector<std::string>{"D/C.DDA"});
    for (const auto& [name, bytes] : kOld) {
      EXPECT_EQ(fake.ReadFile(name), name == "D/C.DDA" ? "by another" : NewBytes(name)) << name;
    }
    EXPECT_EQ(fake.FileNames().size(), kOld.size());
  }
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
  // The fake's record of a clean run without its Stat and CopyPermissions calls, which the fault
  // double does not count, numbers the operations as the double does.
  ASSERT_TRUE(ReplaceAll(fake_, 2).ok());
  std::vector<FakeEnv::Operation> clean;
  for (const FakeEnv::Operation& op : fake_.Operations()) {
    if (op.kind != Kind::kStat && op.kind != Kind::kCopyPermissions) clean.push_back(op);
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

// On the system's own layer the batches are written in the background: many batches, files
// growing and shrinking, every one ends with its own new bytes and no temporary file stays.
TEST(FileReplacerOnDiskTest, EveryFileGetsItsNewBytesWhileBatchesAreWrittenInTheBackground) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory in_dir(dir.path());
  const std::unique_ptr<Env> env = MakeSystemEnv();
  ASSERT_TRUE(env->MakeDirectory("D").ok());
  std::map<std::string, std::string> now;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "D/" + std::to_string(10000 + i) + ".DDA";
    now[name] = std::string(static_cast<std::size_t>(i % 9) * 7, 'o');
    ASSERT_TRUE(WriteWholeFile(*env, name, now[name]).ok());
  }
  FileReplacer::Options options;
  options.batch = 4;
  FileReplacer replacer(*env, options);
  int round = 0;
  for (auto& [name, bytes] : now) {
    bytes = name + std::string(static_cast<std::size_t>(++round * 5 % 11), '+');
    ASSERT_TRUE(replacer.Replace(name, bytes).ok()) << name;
  }
  ASSERT_TRUE(replacer.Finish().ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDirectory("D", &names).ok());
  EXPECT_EQ(names.size(), now.size());
  for (const auto& [name, bytes] : now) {
    std::string read;
    ASSERT_TRUE(ReadWholeFile(*env, name, &read).ok()) << name;
    EXPECT_EQ(read, bytes) << name;
  }
}

// Old files that may not be written again (here each has a second name, as a hard-linked backup
// gives it) are set aside as spares: every file gets its new bytes past many batches, and the
// backup keeps the old ones.
TEST(FileReplacerOnDiskTest, SparesThatMayNotBeWrittenAgainAreSetAside) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory in_dir(dir.path());
  const std::unique_ptr<Env> env = MakeSystemEnv();
  ASSERT_TRUE(env->MakeDirectory("D").ok());
  ASSERT_TRUE(env->MakeDirectory("backup").ok());
  std::map<std::string, std::string> old;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(10000 + i) + ".DDA";
    old[name] = "old " + name + std::string(static_cast<std::size_t>(i % 5) * 3, 'o');
    ASSERT_TRUE(WriteWholeFile(*env, "D/" + name, old[name]).ok());
    // Every other file only: the spares that may be written again take new bytes as before.
    if (i % 2 == 0) {
      std::filesystem::create_hard_link("D/" + name, "backup/" + name);
    }
  }
  FileReplacer::Options options;
  options.batch = 2;
  FileReplacer replacer(*env, options);
  for (const auto& [name, bytes] : old) {
    ASSERT_TRUE(replacer.Replace("D/" + name, "new " + name).ok()) << name;
  }
  ASSERT_TRUE(replacer.Finish().ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDirectory("D", &names).ok());
  EXPECT_EQ(names.size(), old.size());
  for (const auto& [name, bytes] : old) {
    std::string read;
    ASSERT_TRUE(ReadWholeFile(*env, "D/" + name, &read).ok()) << name;
    EXPECT_EQ(read, "new " + name);
    if (ReadWholeFile(*env, "backup/" + name, &read).ok()) {
      EXPECT_EQ(read, bytes) << name;
    }
  }
}

#ifndef _WIN32
// Each file keeps its permission bits, and its owner where the process may give it one, through
// the spares of many batches: a file's bytes never land in a file that lets others read more.
TEST(FileReplacerOnPosixTest, EveryFileKeepsItsPermissionBitsAndOwner) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory in_dir(dir.path());
  const std::unique_ptr<Env> env = platform::MakeSystemEnv();
  ASSERT_TRUE(env->MakeDirectory("D").ok());
  const fs::perms modes[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                             fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read};
  const bool superuser = ::geteuid() == 0;
  std::map<std::string, fs::perms> mode_of;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "D/" + std::to_string(10000 + i) + ".DDA";
    ASSERT_TRUE(WriteWholeFile(*env, name, std::string(static_cast<std::size_t>(i % 4), 'o')).ok());
    mode_of[name] = modes[i % 3];
    fs::permissions(name, mode_of[name]);
    if (superuser && i % 5 == 0) {
      ASSERT_EQ(::chown(name.c_str(), 1234, 4321), 0);
    }
  }
  FileReplacer::Options options;
  options.batch = 2;
  FileReplacer replacer(*env, options);
  for (const auto& [name, mode] : mode_of) {
    ASSERT_TRUE(replacer.Replace(name, "new " + name).ok());
  }
  ASSERT_TRUE(replacer.Finish().ok());
  int index = 0;
  for (const auto& [name, mode] : mode_of) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::status(name).permissions(), mode);
    struct stat info;
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    if (superuser) {
      const bool given = index % 5 == 0;
      EXPECT_EQ(info.st_uid, given ? 1234u : 0u);
      EXPECT_EQ(info.st_gid, given ? 4321u : 0u);
    }
    ++index;
  }
}

#endif

}  // namespace
}  // namespace storage
