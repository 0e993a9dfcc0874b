#include "storage/write_back_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/whole_file_io.h"
#include "testing/fake_env.h"
#include "testing/fault_env.h"

namespace storage {
namespace {

using testsupport::FakeEnv;
using Kind = FakeEnv::OpKind;

std::string Read(Env& env, std::string_view name) {
  std::string bytes;
  return ReadWholeFile(env, name, &bytes).ok() ? bytes : "(none)";
}

// The operations that change the fake's files, from operation `from` on: kind and name.
std::vector<std::string> Changes(const FakeEnv& fake, std::size_t from) {
  std::vector<std::string> changes;
  const std::vector<FakeEnv::Operation>& ops = fake.Operations();
  for (std::size_t i = from; i < ops.size(); ++i) {
    const FakeEnv::Operation& op = ops[i];
    switch (op.kind) {
      case Kind::kCreate:
      case Kind::kRemove:
      case Kind::kTruncate:
        changes.push_back(std::string(OpKindName(op.kind)) + " " + op.name);
        break;
      case Kind::kRename:
      case Kind::kExchange:
        changes.push_back(std::string(OpKindName(op.kind)) + " " + op.name + " " + op.detail);
        break;
      default:
        break;
    }
  }
  return changes;
}

WriteBackEnv::Options DdaOrder() {
  WriteBackEnv::Options options;
  options.rank = [](std::string_view name) {
    if (name == "SL.CNT") return WriteBackEnv::Rank::kFirst;
    if (name == "DDA.LST") return WriteBackEnv::Rank::kLast;
    return WriteBackEnv::Rank::kNormal;
  };
  options.temp_name = [](std::string_view name) {
    return std::string(name.substr(0, name.find('.'))) + ".TMP";
  };
  return options;
}

class WriteBackEnvTest : public ::testing::Test {
 protected:
  WriteBackEnvTest() {
    EXPECT_TRUE(fake_.MakeDirectory("DDA").ok());
    fake_.WriteFile("DDA/OLD.DDA", "old\r\n");
  }

  FakeEnv fake_;
};

TEST_F(WriteBackEnvTest, ChangesStayInMemoryUntilTheyAreWrittenBackOnce) {
  WriteBackEnv held(fake_, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new\r\n").ok());
  // The first new name of a directory is tried on the disk, and goes again.
  EXPECT_EQ(Changes(fake_, 0),
            (std::vector<std::string>{"Create DDA/NEW.DDA", "Remove DDA/NEW.DDA"}));
  const std::size_t before = fake_.Operations().size();
  // A merge: the old file read, a temporary file written and renamed over it.
  EXPECT_EQ(Read(held, "DDA/OLD.DDA"), "old\r\n");
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged\r\n").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged again\r\n").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  EXPECT_EQ(Read(held, "DDA/OLD.DDA"), "merged again\r\n");
  EXPECT_EQ(Read(held, "DDA/NEW.DDA"), "new\r\n");
  EXPECT_EQ(Read(held, "DDA/OLD.DD$"), "(none)");
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  EXPECT_TRUE(held.Stat("DDA/NEW.DDA", &size, &stamp).ok());
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(Changes(fake_, before), std::vector<std::string>{});
  EXPECT_EQ(*fake_.ReadFile("DDA/OLD.DDA"), "old\r\n");
  EXPECT_FALSE(fake_.Exists("DDA/NEW.DDA"));

  const std::size_t written = fake_.Operations().size();
  ASSERT_TRUE(held.Finish().ok());
  // The old file is replaced whole through a temporary file, which then holds the old file until
  // it goes; the new one is written directly.
  EXPECT_EQ(Changes(fake_, written),
            (std::vector<std::string>{"Create DDA/NEW.DDA", "Create DDA/OLD.TMP",
                                      "Exchange DDA/OLD.TMP DDA/OLD.DDA", "Remove DDA/OLD.TMP"}));
  EXPECT_EQ(*fake_.ReadFile("DDA/OLD.DDA"), "merged again\r\n");
  EXPECT_EQ(*fake_.ReadFile("DDA/NEW.DDA"), "new\r\n");
  EXPECT_EQ(fake_.FileNames(), (std::vector<std::string>{"DDA/NEW.DDA", "DDA/OLD.DDA"}));
}

// A run stopped midway may leave a temporary file: the next merge writes over it and renames it
// in place, and the name is gone, as the program sees it and on disk.
TEST_F(WriteBackEnvTest, ATemporaryFileLeftOnDiskAndRenamedInPlaceGoes) {
  fake_.WriteFile("DDA/OLD.DD$", "left\r\n");
  WriteBackEnv held(fake_, DdaOrder());
  // A new file first, which shows the directory writable: the rename is then made in memory.
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new\r\n").ok());
  EXPECT_EQ(Read(held, "DDA/OLD.DDA"), "old\r\n");
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged\r\n").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  EXPECT_EQ(Read(held, "DDA/OLD.DD$"), "(none)");
  std::vector<std::string> names;
  ASSERT_TRUE(held.ListDirectory("DDA", &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NEW.DDA", "OLD.DDA"}));
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(fake_.FileNames(), (std::vector<std::string>{"DDA/NEW.DDA", "DDA/OLD.DDA"}));
  EXPECT_EQ(*fake_.ReadFile("DDA/OLD.DDA"), "merged\r\n");
}

TEST_F(WriteBackEnvTest, TheCounterGoesFirstAndTheTableLast) {
  WriteBackEnv held(fake_, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(held, "DDA.LST", "entries\r\n").ok());
  ASSERT_TRUE(WriteWholeFile(held, "SL.CNT", " 1").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/B.DDA", "b").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/A.DDA", "a").ok());
  ASSERT_TRUE(WriteWholeFile(held, "SL.CNT", " 2").ok());
  const std::size_t before = fake_.Operations().size();
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(Changes(fake_, before),
            (std::vector<std::string>{"Create SL.CNT", "Create DDA/A.DDA", "Create DDA/B.DDA",
                                      "Create DDA.LST"}));
  EXPECT_EQ(*fake_.ReadFile("SL.CNT"), " 2");
}

// Counts the requests to begin a sync, by directory.
class SyncCountingEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  void BeginSyncFileSystem(std::string_view dir) override { begun.emplace_back(dir); }
  std::vector<std::string> begun;
};

// A few new files begin no sync; the first change of a file on disk, which will be replaced
// after a sync, begins one at once, and only that one.
TEST_F(WriteBackEnvTest, TheFirstChangeOfAFileOnDiskBeginsTheSync) {
  SyncCountingEnv counting(fake_);
  WriteBackEnv held(counting, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "newer").ok());
  EXPECT_TRUE(counting.begun.empty());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  EXPECT_EQ(counting.begun, std::vector<std::string>{"DDA"});
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged again").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(counting.begun.size(), 1u);
  EXPECT_EQ(*fake_.ReadFile("DDA/OLD.DDA"), "merged again");
}

// Thousands of new files written at the end: the disk begins on them while the next ones are
// written, once every 8,192 files.
TEST_F(WriteBackEnvTest, ManyNewFilesBeginToSyncWhileTheRestAreWritten) {
  SyncCountingEnv counting(fake_);
  WriteBackEnv held(counting, DdaOrder());
  constexpr int kNewFiles = 20'000;
  for (int i = 0; i < kNewFiles; ++i) {
    ASSERT_TRUE(WriteWholeFile(held, "DDA/" + std::to_string(i) + ".DDA", "new").ok());
  }
  EXPECT_TRUE(counting.begun.empty());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(counting.begun, (std::vector<std::string>{"DDA", "DDA"}));
  EXPECT_EQ(fake_.FileNames().size(), kNewFiles + 1u);
}

TEST_F(WriteBackEnvTest, TheDiskAnswersWhereItDecides) {
  fake_.WriteFile("DDA/LOCKED.DDA", "locked");
  fake_.SetReadOnly("DDA/LOCKED.DDA");
  ASSERT_TRUE(fake_.MakeDirectory("DDA/SUB.DD$").ok());
  ASSERT_TRUE(fake_.MakeDirectory("RO").ok());
  fake_.SetReadOnly("RO");
  WriteBackEnv held(fake_, DdaOrder());
  std::unique_ptr<WritableFile> file;
  EXPECT_EQ(held.Create("RO/X.DDA", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(held.Create("NONE/X.DDA", &file).code, IoError::kPathNotFound);
  EXPECT_EQ(held.Create("DDA/LOCKED.DDA", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(held.Create("DDA/SUB.DD$", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(held.OpenForAppending("DDA/MISSING.DDA", &file).code, IoError::kNotFound);
  EXPECT_EQ(held.Rename("DDA/MISSING.DDA", "DDA/OLD.DDA").code, IoError::kNotFound);
  // Once a directory has taken a new file, its next new names are answered from memory.
  ASSERT_TRUE(WriteWholeFile(held, "DDA/ONE.DDA", "1").ok());
  const std::size_t before = fake_.Operations().size();
  ASSERT_TRUE(WriteWholeFile(held, "DDA/TWO.DDA", "2").ok());
  EXPECT_EQ(fake_.Operations().size(), before);
}

TEST_F(WriteBackEnvTest, DirectoryQueriesShowTheHeldFiles) {
  WriteBackEnv held(fake_, DdaOrder());
  std::uint64_t first = 0;
  ASSERT_TRUE(held.DirectoryStamp("DDA", &first).ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new").ok());
  ASSERT_TRUE(held.Remove("DDA/OLD.DDA").ok());
  std::uint64_t second = 0;
  ASSERT_TRUE(held.DirectoryStamp("DDA", &second).ok());
  EXPECT_NE(first, second);
  std::vector<std::string> names;
  ASSERT_TRUE(held.ListDirectory("DDA", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"NEW.DDA"});
  // The erase of a file on disk is made at once, as the program made it.
  EXPECT_FALSE(fake_.Exists("DDA/OLD.DDA"));
  EXPECT_EQ(held.Remove("DDA/OLD.DDA").code, IoError::kNotFound);
}

TEST_F(WriteBackEnvTest, PastTheBudgetTheOldestChangesAreWrittenBackFirst) {
  WriteBackEnv::Options options = DdaOrder();
  options.budget_bytes = 12;
  WriteBackEnv held(fake_, std::move(options));
  ASSERT_TRUE(WriteWholeFile(held, "DDA/A.DDA", "aaaaaaaa").ok());
  EXPECT_FALSE(fake_.Exists("DDA/A.DDA"));
  ASSERT_TRUE(WriteWholeFile(held, "DDA/B.DDA", "bbbbbbbb").ok());
  EXPECT_EQ(*fake_.ReadFile("DDA/A.DDA"), "aaaaaaaa");
  EXPECT_FALSE(fake_.Exists("DDA/B.DDA"));
  EXPECT_EQ(held.HeldBytes(), 8u);
  // A file written back is read from the disk again.
  EXPECT_EQ(Read(held, "DDA/A.DDA"), "aaaaaaaa");
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(*fake_.ReadFile("DDA/B.DDA"), "bbbbbbbb");
}

// A file written on past all that may be held goes on to the disk as it is written, new or
// merged over an old file, and takes its place at the write-back; one read or changed before
// then comes back to memory whole.
TEST_F(WriteBackEnvTest, AFileLargerThanTheBudgetIsNeverHeldWhole) {
  constexpr std::uint64_t kBudget = 64;
  const std::string line = "0123456789abcdef\r\n";
  struct Case {
    const char* what;
    const char* written;  // the name written, then renamed to the final name
    const char* final;
    bool read_midway;
  };
  const Case cases[] = {
      {"new", "DDA/BIG.DDA", "DDA/BIG.DDA", false},
      {"merged over an old file", "DDA/OLD.DD$", "DDA/OLD.DDA", false},
      {"read before the write-back", "DDA/OLD.DD$", "DDA/OLD.DDA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fake;
    ASSERT_TRUE(fake.MakeDirectory("DDA").ok());
    fake.WriteFile("DDA/OLD.DDA", "old\r\n");
    WriteBackEnv::Options options = DdaOrder();
    options.budget_bytes = kBudget;
    WriteBackEnv held(fake, std::move(options));
    ASSERT_TRUE(WriteWholeFile(held, "DDA/SMALL.DDA", "small\r\n").ok());
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(held.Create(c.written, &file).ok());
    std::string expected;
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(file->Append(line).ok());
      expected += line;
      EXPECT_LE(held.HeldBytes(), kBudget);
    }
    ASSERT_TRUE(file->Close().ok());
    ASSERT_TRUE(held.Rename(c.written, c.final).ok());
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;
    ASSERT_TRUE(held.Stat(c.final, &size, &stamp).ok());
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(*fake.ReadFile("DDA/OLD.DDA"), "old\r\n");
    if (c.read_midway) {
      EXPECT_EQ(Read(held, c.final), expected);
    }
    ASSERT_TRUE(held.Finish().ok());
    EXPECT_EQ(fake.ReadFile(c.final), expected);
    EXPECT_EQ(fake.ReadFile("DDA/SMALL.DDA"), "small\r\n");
    std::vector<std::string> names = {"DDA/BIG.DDA", "DDA/OLD.DDA", "DDA/SMALL.DDA"};
    if (std::string_view(c.final) != "DDA/BIG.DDA") names.erase(names.begin());
    EXPECT_EQ(fake.FileNames(), names);
  }
}

// Appends one line at a time to the table, as the program registers its files; the lines
// appended, or where one failed, nothing more.
std::string AppendLines(Env& env, int count, int* failed_at = nullptr) {
  std::string appended;
  for (int i = 0; i < count; ++i) {
    const std::string line = "K" + std::to_string(100000 + i) + std::string(50, ' ') + "1.DDA\r\n";
    std::unique_ptr<WritableFile> file;
    EXPECT_TRUE(env.OpenForAppending("DDA.LST", &file).ok());
    if (file == nullptr) return appended;
    if (file->Append(line).ok()) {
      appended += line;
    } else if (failed_at != nullptr && *failed_at < 0) {
      *failed_at = i;
    } else {
      ADD_FAILURE() << "append " << i << " failed";
    }
    EXPECT_TRUE(file->Close().ok());
  }
  return appended;
}

// Counts the files open for writing on the disk below.
class OpenWritersEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    const IoStatus created = EnvWrapper::Create(name, file);
    if (created.ok()) *file = std::make_unique<Counted>(std::move(*file), open);
    return created;
  }
  int open = 0;

 private:
  class Counted : public WritableFile {
   public:
    Counted(std::unique_ptr<WritableFile> file, int& open) : file_(std::move(file)), open_(open) {
      ++open_;
    }
    ~Counted() override { --open_; }
    IoStatus Append(std::string_view data) override { return file_->Append(data); }
    IoStatus Close() override { return file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    int& open_;
  };
};

// With a budget smaller than every file, each file spills to the disk as it is written; the
// oldest go to their places before more than a few are open at once, as a run may have few files
// open.
TEST_F(WriteBackEnvTest, FilesLargerThanTheBudgetKeepFewFilesOpen) {
  OpenWritersEnv counting(fake_);
  WriteBackEnv::Options options = DdaOrder();
  options.budget_bytes = 64;
  WriteBackEnv held(counting, std::move(options));
  const std::string bytes(200, 'x');
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(WriteWholeFile(held, "DDA/N" + std::to_string(1000 + i) + ".DDA", bytes).ok());
    EXPECT_LE(counting.open, static_cast<int>(WriteBackEnv::kMostSpills)) << i;
  }
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(counting.open, 0);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(fake_.ReadFile("DDA/N" + std::to_string(1000 + i) + ".DDA"), bytes) << i;
  }
}

// The table grows by a line at every new file: past a few lines it waits on disk, not in memory,
// and its lines go there many at a time. Readings find every line, and the table takes its place
// last, after the files it names are synced.
TEST_F(WriteBackEnvTest, AnAppendedTableWaitsOnDiskInFewWrites) {
  fake_.WriteFile("DDA.LST", "K000001     OLD.DDA\r\n");
  WriteBackEnv held(fake_, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new\r\n").ok());
  const std::size_t before = fake_.Operations().size();
  std::string expected = *fake_.ReadFile("DDA.LST");
  // Past the most held, then half a tail, read, and as far again.
  constexpr int kLines = (WriteBackEnv::kMostHeldAppended + WriteBackEnv::kSpillTail / 2) / 64;
  expected += AppendLines(held, kLines);
  EXPECT_EQ(Read(held, "DDA.LST"), expected);
  expected += AppendLines(held, kLines);
  EXPECT_LT(held.HeldBytes(), WriteBackEnv::kMostHeldAppended);
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  ASSERT_TRUE(held.Stat("DDA.LST", &size, &stamp).ok());
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(*fake_.ReadFile("DDA.LST"), "K000001     OLD.DDA\r\n");
  std::size_t appends = 0;
  for (std::size_t i = before; i < fake_.Operations().size(); ++i) {
    if (fake_.Operations()[i].kind == Kind::kAppend) ++appends;
  }
  // Once the bytes held, then a tail at a time, and the half tail before the reading.
  EXPECT_LE(appends, 2 + expected.size() / WriteBackEnv::kSpillTail);

  const std::size_t written = fake_.Operations().size();
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(*fake_.ReadFile("DDA.LST"), expected);
  EXPECT_EQ(fake_.FileNames(), (std::vector<std::string>{"DDA.LST", "DDA/NEW.DDA", "DDA/OLD.DDA"}));
  const std::vector<FakeEnv::Operation>& ops = fake_.Operations();
  std::size_t new_file = 0;
  std::size_t sync = 0;
  std::size_t table = 0;
  for (std::size_t i = written; i < ops.size(); ++i) {
    if (ops[i].kind == Kind::kCreate && ops[i].name == "DDA/NEW.DDA") new_file = i;
    if (ops[i].kind == Kind::kSyncFileSystem) sync = i;
    if (ops[i].kind == Kind::kRename && ops[i].detail == "DDA.LST") table = i;
  }
  EXPECT_LT(new_file, sync);
  EXPECT_LT(sync, table);
}

// A tail the disk fails to take fails the append that handed it on, and that append only: the
// lines before it are kept, and the table goes on, held again and then waiting on disk anew.
TEST_F(WriteBackEnvTest, AFailedTailLosesNoLineBeforeIt) {
  fake_.WriteFile("DDA.LST", "");
  testsupport::FaultEnv faults(fake_);
  // The first append to the disk takes the bytes held, the second the first tail.
  faults.FailKind(testsupport::FaultEnv::OpKind::kAppend, 2, IoError::kDiskFull, false);
  WriteBackEnv held(faults, DdaOrder());
  int failed_at = -1;
  constexpr int kLines = 2 * (WriteBackEnv::kMostHeldAppended + WriteBackEnv::kSpillTail) / 64;
  const std::string expected = AppendLines(held, kLines, &failed_at);
  EXPECT_GT(failed_at, 0);
  EXPECT_EQ(expected.size(), (kLines - 1) * std::size_t{64});
  EXPECT_EQ(Read(held, "DDA.LST"), expected);
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(*fake_.ReadFile("DDA.LST"), expected);
  EXPECT_EQ(fake_.FileNames(), (std::vector<std::string>{"DDA.LST", "DDA/OLD.DDA"}));
}

// A file removed while its bytes wait on disk leaves nothing there.
TEST_F(WriteBackEnvTest, ASpilledFileRemovedLeavesNoTemporaryFile) {
  WriteBackEnv::Options options = DdaOrder();
  options.budget_bytes = 16;
  WriteBackEnv held(fake_, std::move(options));
  ASSERT_TRUE(WriteWholeFile(held, "DDA/BIG.DDA", std::string(100, 'b')).ok());
  ASSERT_TRUE(held.Remove("DDA/BIG.DDA").ok());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(fake_.FileNames(), std::vector<std::string>{"DDA/OLD.DDA"});
}

TEST_F(WriteBackEnvTest, TheHeldEndNeverWrites) {
  WriteBackEnv::Options options = DdaOrder();
  options.write_back = false;
  WriteBackEnv held(fake_, std::move(options));
  const std::size_t before = fake_.Operations().size();
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.DD$", "merged").ok());
  ASSERT_TRUE(held.Rename("DDA/OLD.DD$", "DDA/OLD.DDA").ok());
  ASSERT_TRUE(held.Remove("DDA/NEW.DDA").ok());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(Read(held, "DDA/OLD.DDA"), "merged");
  EXPECT_EQ(Changes(fake_, before), std::vector<std::string>{});
  EXPECT_EQ(fake_.FileNames(), std::vector<std::string>{"DDA/OLD.DDA"});
}

// A held file counts the files open on it in narrow counts: one past the most is refused as the
// system refuses one file too many, and leaves the bytes as they are.
TEST_F(WriteBackEnvTest, FilesOpenOnAHeldFileAreBounded) {
  WriteBackEnv held(fake_, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "new").ok());
  constexpr std::size_t kMost = HeldTree::Inode::kMostOpen;
  std::vector<std::unique_ptr<ReadableFile>> readers(kMost);
  for (std::unique_ptr<ReadableFile>& reader : readers) {
    ASSERT_TRUE(held.OpenForReading("DDA/NEW.DDA", &reader).ok());
  }
  std::unique_ptr<ReadableFile> reader;
  EXPECT_EQ(held.OpenForReading("DDA/NEW.DDA", &reader).code, IoError::kTooManyOpenFiles);
  readers.pop_back();
  EXPECT_TRUE(held.OpenForReading("DDA/NEW.DDA", &reader).ok());

  std::vector<std::unique_ptr<WritableFile>> writers(kMost);
  for (std::unique_ptr<WritableFile>& writer : writers) {
    ASSERT_TRUE(held.OpenForAppending("DDA/NEW.DDA", &writer).ok());
  }
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(held.OpenForAppending("DDA/NEW.DDA", &writer).code, IoError::kTooManyOpenFiles);
  EXPECT_EQ(held.Create("DDA/NEW.DDA", &writer).code, IoError::kTooManyOpenFiles);
  reader.reset();
  EXPECT_EQ(Read(held, "DDA/NEW.DDA"), "new");
  for (std::unique_ptr<WritableFile>& open : writers) ASSERT_TRUE(open->Close().ok());
  writers.clear();
  readers.clear();
  ASSERT_TRUE(WriteWholeFile(held, "DDA/NEW.DDA", "newer").ok());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(*fake_.ReadFile("DDA/NEW.DDA"), "newer");
}

// A file left open past the layer keeps its bytes: its inode, and the pool it lies in, stay
// until the file closes.
TEST_F(WriteBackEnvTest, AFileOpenPastTheLayerKeepsItsBytes) {
  auto held = std::make_unique<WriteBackEnv>(fake_, DdaOrder());
  ASSERT_TRUE(WriteWholeFile(*held, "DDA/NEW.DDA", "new").ok());
  ASSERT_TRUE(WriteWholeFile(*held, "DDA/TWO.DDA", "two").ok());
  std::unique_ptr<ReadableFile> first;
  std::unique_ptr<ReadableFile> second;
  ASSERT_TRUE(held->OpenForReading("DDA/NEW.DDA", &first).ok());
  ASSERT_TRUE(held->OpenForReading("DDA/TWO.DDA", &second).ok());
  held.reset();
  for (ReadableFile* file : {first.get(), second.get()}) {
    std::string bytes;
    ASSERT_TRUE(ReadOpenFile(*file, &bytes, 3).ok());
    EXPECT_EQ(bytes, file == first.get() ? "new" : "two");
  }
  first.reset();
  std::string bytes;
  ASSERT_TRUE(ReadOpenFile(*second, &bytes, 3).ok());
  EXPECT_EQ(bytes, "two");
}

TEST_F(WriteBackEnvTest, ConsoleLinesAreGatheredAndHandedOnWhole) {
  WriteBackEnv held(fake_, DdaOrder());
  ASSERT_TRUE(held.GetConsole().Write("one\n").ok());
  ASSERT_TRUE(held.GetConsole().Write("two\nthr").ok());
  EXPECT_TRUE(fake_.ConsoleWrites().empty());
  // Before a write to standard output, the whole lines so far.
  ASSERT_TRUE(held.WriteStandardOutput("out").ok());
  EXPECT_EQ(fake_.ConsoleWrites(), std::vector<std::string>{"one\ntwo\n"});
  ASSERT_TRUE(held.GetConsole().Write("ee\n").ok());
  ASSERT_TRUE(held.Finish().ok());
  EXPECT_EQ(fake_.ConsoleText(), "one\ntwo\nthree\n");

  FakeEnv terminal;
  terminal.SetTerminal(true);
  WriteBackEnv on_terminal(terminal, DdaOrder());
  ASSERT_TRUE(on_terminal.GetConsole().Write("now").ok());
  EXPECT_EQ(terminal.ConsoleText(), "now");
}

TEST(WriteBackEnvKeptReaders, AFileReadAgainKeepsItsHandleUntilTheLayerChangesIt) {
  using Change = IoStatus (*)(Env&);
  // Each way the layer changes a file that was read from the disk. The change is then written
  // back and dropped from memory (past the budget), so that the next reading goes to the disk.
  const struct {
    const char* what;
    Change change;
    const char* after;
  } cases[] = {
      {"create over", [](Env& env) { return WriteWholeFile(env, "DDA/OLD.DDA", "created"); },
       "created"},
      {"append",
       [](Env& env) {
         std::unique_ptr<WritableFile> file;
         IoStatus status = env.OpenForAppending("DDA/OLD.DDA", &file);
         if (status.ok()) status = file->Append("more");
         return status.ok() ? file->Close() : status;
       },
       "old\r\nmore"},
      {"cut", [](Env& env) { return env.Truncate("DDA/OLD.DDA", 2); }, "ol"},
      {"rename onto",
       [](Env& env) {
         const IoStatus written = WriteWholeFile(env, "DDA/NEW.DDA", "renamed");
         return written.ok() ? env.Rename("DDA/NEW.DDA", "DDA/OLD.DDA") : written;
       },
       "renamed"},
      {"exchange",
       [](Env& env) {
         const IoStatus written = WriteWholeFile(env, "DDA/NEW.DDA", "exchanged");
         return written.ok() ? env.Exchange("DDA/NEW.DDA", "DDA/OLD.DDA") : written;
       },
       "exchanged"},
      {"exchange, named first",
       [](Env& env) {
         const IoStatus written = WriteWholeFile(env, "DDA/NEW.DDA", "exchanged");
         return written.ok() ? env.Exchange("DDA/OLD.DDA", "DDA/NEW.DDA") : written;
       },
       "exchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fake;
    ASSERT_TRUE(fake.MakeDirectory("DDA").ok());
    fake.WriteFile("DDA/OLD.DDA", "old\r\n");
    fake.WriteFile("MEMO.DBT", "memo");
    WriteBackEnv::Options options = DdaOrder();
    options.budget_bytes = 12;
    WriteBackEnv env(fake, std::move(options));
    EXPECT_EQ(Read(env, "DDA/OLD.DDA"), "old\r\n");
    // A file read at every record is opened twice, other files read between: once for a file
    // read once, and again to be kept.
    for (int record = 0; record < 4; ++record) EXPECT_EQ(Read(env, "MEMO.DBT"), "memo");
    EXPECT_EQ(fake.OpenCount("MEMO.DBT"), 2);
    // Read again now, so that its handle is kept.
    EXPECT_EQ(Read(env, "DDA/OLD.DDA"), "old\r\n");

    ASSERT_TRUE(c.change(env).ok());
    // Two files, each of which may be held, together past the budget.
    ASSERT_TRUE(WriteWholeFile(env, "DDA/FILL1.DDA", "past the").ok());
    ASSERT_TRUE(WriteWholeFile(env, "DDA/FILL2.DDA", "budget").ok());
    ASSERT_FALSE(env.HeldFile("DDA/OLD.DDA").has_value());
    EXPECT_EQ(Read(env, "DDA/OLD.DDA"), c.after);
  }
}

// Counts the opens for reading of each file, and refuses those of the file `refused`.
class ReadCounter : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override {
    ++opens[std::string(name)];
    if (name == refused) return IoStatus::Error(IoError::kAccessDenied);
    return EnvWrapper::OpenForReading(name, file);
  }

  std::map<std::string, int> opens;
  std::string refused;
};

TEST_F(WriteBackEnvTest, AReadAheadDirectoryIsReadOnceAndOnlyUnchangedFilesAreTakenFromIt) {
  for (const char* name : {"DDA/A.DDA", "DDA/B.DDA", "DDA/C.DDA"}) fake_.WriteFile(name, name);
  fake_.WriteFile("MEMO.DBT", "memo");
  ReadCounter disk(fake_);
  disk.refused = "DDA/C.DDA";
  WriteBackEnv::Options options = DdaOrder();
  // The files read ahead wait in a sixteenth of it.
  options.budget_bytes = 800;
  options.read_ahead = [](std::string_view dir) { return dir == "DDA"; };
  WriteBackEnv held(disk, std::move(options));

  EXPECT_EQ(Read(held, "MEMO.DBT"), "memo");
  EXPECT_EQ(disk.opens, (std::map<std::string, int>{{"MEMO.DBT", 1}}));
  // The first read in the directory reads all of it (in the background, here at once).
  EXPECT_EQ(Read(held, "DDA/A.DDA"), "DDA/A.DDA");
  EXPECT_EQ(disk.opens, (std::map<std::string, int>{{"DDA/A.DDA", 1},
                                                    {"DDA/B.DDA", 1},
                                                    {"DDA/C.DDA", 1},
                                                    {"DDA/OLD.DDA", 1},
                                                    {"MEMO.DBT", 1}}));
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(held.OpenForReading("DDA/OLD.DDA", &file).ok());
  std::uint64_t stamp = 0;
  std::uint64_t disk_stamp = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(file->ModificationStamp(&stamp).ok());
  ASSERT_TRUE(fake_.Stat("DDA/OLD.DDA", &size, &disk_stamp).ok());
  EXPECT_EQ(stamp, disk_stamp);
  file.reset();
  EXPECT_EQ(disk.opens["DDA/OLD.DDA"], 1);

  // Changed through the layer, written back and dropped (past the budget): read from the disk,
  // not as it was read ahead.
  ASSERT_TRUE(WriteWholeFile(held, "DDA/B.DDA", "new b").ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/FILL1.DDA", std::string(400, '+')).ok());
  ASSERT_TRUE(WriteWholeFile(held, "DDA/FILL2.DDA", std::string(400, '+')).ok());
  ASSERT_FALSE(held.HeldFile("DDA/B.DDA").has_value());
  EXPECT_EQ(Read(held, "DDA/B.DDA"), "new b");
  EXPECT_EQ(disk.opens["DDA/B.DDA"], 2);
  // A file that could not be read ahead is read at its own reading, which meets the failure.
  std::unique_ptr<ReadableFile> refused;
  EXPECT_EQ(held.OpenForReading("DDA/C.DDA", &refused).code, IoError::kAccessDenied);
  EXPECT_EQ(disk.opens["DDA/C.DDA"], 2);
}

// Records the sizes of the WriteNewFiles calls, and refuses to create the file `refused`.
class GatheringRecorder : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  IoStatus WriteNewFiles(std::span<const NewFile> files, std::size_t* written) override {
    calls.push_back(files.size());
    return Env::WriteNewFiles(files, written);
  }
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    if (name == refused) return IoStatus::Error(IoError::kAccessDenied);
    return EnvWrapper::Create(name, file);
  }

  std::vector<std::size_t> calls;
  std::string refused;
};

TEST_F(WriteBackEnvTest, NewFilesAreWrittenTogetherBeforeTheFilesOfTheLastRank) {
  constexpr int kNewFiles = 600;
  const auto name = [](int i) {
    std::string digits = std::to_string(i);
    return "DDA/N" + std::string(4 - digits.size(), '0') + digits + ".DDA";
  };
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing);
    FakeEnv fake;
    ASSERT_TRUE(fake.MakeDirectory("DDA").ok());
    GatheringRecorder recorder(fake);
    if (refusing) recorder.refused = name(550);
    WriteBackEnv held(recorder, DdaOrder());
    for (int i = 0; i < kNewFiles; ++i) ASSERT_TRUE(WriteWholeFile(held, name(i), "new").ok());
    ASSERT_TRUE(WriteWholeFile(held, "DDA.LST", "table").ok());
    const std::size_t before = fake.Operations().size();

    const IoStatus finished = held.Finish();
    EXPECT_EQ(recorder.calls, (std::vector<std::size_t>{512, 88}));
    const std::vector<std::string> changes = Changes(fake, before);
    if (!refusing) {
      ASSERT_TRUE(finished.ok());
      ASSERT_EQ(changes.size(), kNewFiles + 1u);
      EXPECT_EQ(changes.back(), "Create DDA.LST");
      continue;
    }
    // The first failure ends the write-back; the files before it are written, the table is not.
    EXPECT_EQ(finished.code, IoError::kAccessDenied);
    EXPECT_EQ(changes.size(), 550u);
    EXPECT_TRUE(fake.Exists(name(549)));
    EXPECT_FALSE(fake.Exists("DDA.LST"));
  }
}

// A file merged into as the run merges (its new bytes written to a temporary file, renamed onto
// it) is not touched at all when its bytes come out as they were read; with other bytes it is
// replaced, and where another program left other bytes meanwhile, kept as that program left it.
TEST_F(WriteBackEnvTest, AFileWrittenBackWithTheBytesOnDiskIsLeftAsItStands) {
  const struct {
    const char* what;
    const char* merged;     // the bytes the run writes back
    const char* meanwhile;  // what another program leaves on disk after the reading, if any
    bool replaced;
  } cases[] = {
      {"the same bytes", "old\r\n", nullptr, false},
      {"other bytes", "new\r\n", nullptr, true},
      {"other bytes of the same length", "OLD\r\n", nullptr, true},
      {"the same bytes, another program's others on disk", "old\r\n", "odd\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fake;
    ASSERT_TRUE(fake.MakeDirectory("DDA").ok());
    fake.WriteFile("DDA/OLD.DDA", "old\r\n");
    WriteBackEnv::Options options = DdaOrder();
    options.read_ahead = [](std::string_view dir) { return dir == "DDA"; };
    bool told = false;
    options.on_changed = [&told](std::string_view) { told = true; };
    WriteBackEnv held(fake, std::move(options));
    EXPECT_EQ(Read(held, "DDA/OLD.DDA"), "old\r\n");
    ASSERT_TRUE(WriteWholeFile(held, "DDA/OLD.TMP", c.merged).ok());
    ASSERT_TRUE(held.Rename("DDA/OLD.TMP", "DDA/OLD.DDA").ok());
    if (c.meanwhile != nullptr) fake.WriteFile("DDA/OLD.DDA", c.meanwhile);
    std::uint64_t size = 0;
    std::uint64_t before = 0;
    ASSERT_TRUE(fake.Stat("DDA/OLD.DDA", &size, &before).ok());
    const std::size_t from = fake.Operations().size();

    ASSERT_TRUE(held.Finish().ok());
    std::uint64_t after = 0;
    ASSERT_TRUE(fake.Stat("DDA/OLD.DDA", &size, &after).ok());
    EXPECT_EQ(after != before, c.replaced);
    EXPECT_EQ(told, c.meanwhile != nullptr);
    // Untouched: not even a temporary file was written for it.
    EXPECT_EQ(Changes(fake, from).empty(), !c.replaced && c.meanwhile == nullptr);
    EXPECT_EQ(fake.ReadFile("DDA/OLD.DDA"), c.meanwhile != nullptr ? c.meanwhile : c.merged);
  }
}

}  // namespace
}  // namespace storage
