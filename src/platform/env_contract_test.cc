// The behaviour every Env shares, run against the real file system and against the in-memory
// fake, so that the fake cannot drift from what the programs meet on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/default_env.h"
#include "platform/env.h"
#include "platform/whole_file_io.h"
#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// The real file system through the system's layer, in a fresh directory that is the current one
// while the test runs.
class SystemHarness {
 public:
  // Everything else is done by the order of the members below: in_dir_ takes its path from dir_,
  // so dir_ has to be built first.
  SystemHarness() : in_dir_(dir_.path()), env_(MakeSystemEnv()) {}
  Env& env() { return *env_; }

 private:
  // Members are built in the order they are declared and destroyed in reverse, so the Env goes
  // first, then in_dir_, and the directory itself last. Moving dir_ below in_dir_ would hand
  // in_dir_ the path of an object not yet built.
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  std::unique_ptr<Env> env_;
};

// Gives the same env() as SystemHarness, which is all that EnvContract asks of a harness.
class FakeHarness {
 public:
  Env& env() { return env_; }

 private:
  testsupport::FakeEnv env_;
};

// googletest builds a new fixture for each test, and the harness is a member of it, so each test
// starts with an empty directory. The base class depends on Harness, which is why the tests reach
// these helpers through this->.
template <typename Harness>
class EnvContract : public ::testing::Test {
 protected:
  Env& env() { return harness_.env(); }

  // A failed ASSERT returns from this helper alone: the failure is recorded, but the test that
  // called it goes on with its next line.
  void WriteFile(std::string_view name, std::string_view bytes) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(env().Create(name, &file).ok()) << name;
    ASSERT_TRUE(file->Append(bytes).ok()) << name;
    ASSERT_TRUE(file->Close().ok()) << name;
  }

  // The file must exist already, as OpenForAppending makes none; a test calls WriteFile for the
  // name first.
  void AppendFile(std::string_view name, std::string_view bytes) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(env().OpenForAppending(name, &file).ok()) << name;
    ASSERT_TRUE(file->Append(bytes).ok()) << name;
    ASSERT_TRUE(file->Close().ok()) << name;
  }

  // The whole file through Size and one ReadAt; "<error>" when it does not open.
  std::string ReadFile(std::string_view name) {
    std::unique_ptr<ReadableFile> file;
    if (!env().OpenForReading(name, &file).ok()) return "<error>";
    std::uint64_t size = 0;
    // The checks here are EXPECT because the ASSERT forms return without a value, which does not
    // compile in a function that returns a string.
    EXPECT_TRUE(file->Size(&size).ok());
    // The buffer is 8 bytes longer than the reported size, so that a read delivering more than
    // Size promised is noticed: for a file of 10 bytes, 18 are asked for and exactly 10 must come.
    // With a buffer of 10 the two could not be told apart.
    std::string bytes(static_cast<std::size_t>(size) + 8, '?');
    std::size_t delivered = 0;
    EXPECT_TRUE(file->ReadAt(0, AsBytes(bytes), &delivered).ok());
    EXPECT_EQ(delivered, size);
    bytes.resize(delivered);
    return bytes;
  }

  // Sorted because a directory is listed in whatever order the system keeps it. An empty `dir` is
  // the current directory.
  std::vector<std::string> SortedListing(std::string_view dir) {
    std::vector<std::string> names;
    EXPECT_TRUE(env().ListDirectory(dir, &names).ok()) << dir;
    std::sort(names.begin(), names.end());
    return names;
  }

  // Gives 0 when the stamp cannot be had, after recording the failure.
  std::uint64_t StampOf(std::string_view dir) {
    std::uint64_t stamp = 0;
    EXPECT_TRUE(env().DirectoryStamp(dir, &stamp).ok()) << dir;
    return stamp;
  }

  // The span looks into the string's own storage, so the string must be neither resized nor
  // destroyed while the span is in use.
  static std::span<std::uint8_t> AsBytes(std::string& bytes) {
    return {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  }

 private:
  Harness harness_;
};

using Harnesses = ::testing::Types<SystemHarness, FakeHarness>;
// Each TYPED_TEST below is run once for each harness in the list, with the same expectations for
// both.
TYPED_TEST_SUITE(EnvContract, Harnesses);

// The carriage return and the line feed must come back as written: 7 bytes and 7 more give 14,
// with no translation of line ends.
TYPED_TEST(EnvContract, WritesAndReadsBack) {
  this->WriteFile("a.txt", "Hello, ");
  this->AppendFile("a.txt", "world\r\n");
  EXPECT_EQ(this->ReadFile("a.txt"), "Hello, world\r\n");
}

TYPED_TEST(EnvContract, ReadAtDeliversWhatIsLeftBeforeTheEnd) {
  this->WriteFile("digits", "0123456789");
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(this->env().OpenForReading("digits", &file).ok());
  struct Case {
    std::uint64_t offset;
    std::size_t asked;
    std::string_view expected;
  };
  // With 10 bytes in the file, a read gives the smaller of what was asked and what is left: 4
  // asked at offset 8 give 2. At the end (10), beyond it (11, 1000) and for 0 bytes asked, the
  // read still succeeds and delivers nothing.
  const Case cases[] = {{0, 4, "0123"}, {8, 4, "89"},  {9, 1, "9"}, {10, 4, ""},
                        {11, 4, ""},    {1000, 1, ""}, {3, 0, ""},  {0, 10, "0123456789"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", asked " << c.asked);
    std::string bytes(c.asked, '?');
    // No case expects 99, so a ReadAt that leaves the count unset fails the comparison.
    std::size_t delivered = 99;
    ASSERT_TRUE(file->ReadAt(c.offset, this->AsBytes(bytes), &delivered).ok());
    ASSERT_EQ(delivered, c.expected.size());
    EXPECT_EQ(bytes.substr(0, delivered), c.expected);
  }
}

TYPED_TEST(EnvContract, CreateEmptiesAnExistingFile) {
  this->WriteFile("a.txt", "old content");
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(this->env().Create("a.txt", &file).ok());
  // Read while the writing handle is still open: the old bytes must be gone as soon as Create
  // returns, not first at Close.
  EXPECT_EQ(this->ReadFile("a.txt"), "");
  ASSERT_TRUE(file->Append("new").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(this->ReadFile("a.txt"), "new");
}

TYPED_TEST(EnvContract, ClosedFileTakesNoMoreCalls) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(this->env().Create("a.txt", &file).ok());
  ASSERT_TRUE(file->Close().ok());
  // Just a failure is asked for, not a particular code. In PosixWritableFile, Close sets the
  // descriptor to -1, and later calls are turned away on that.
  EXPECT_FALSE(file->Append("late").ok());
  EXPECT_FALSE(file->Close().ok());
  EXPECT_EQ(this->ReadFile("a.txt"), "");
}

TYPED_TEST(EnvContract, TruncateCutsTheFile) {
  this->WriteFile("a.txt", "0123456789");
  ASSERT_TRUE(this->env().Truncate("a.txt", 4).ok());
  EXPECT_EQ(this->ReadFile("a.txt"), "0123");
  // The append must land at the new end, offset 4, and not at the old one, offset 10.
  this->AppendFile("a.txt", "x");
  EXPECT_EQ(this->ReadFile("a.txt"), "0123x");
}

// The system's files are cut through the handle that wrote them, the fake's by name.
TYPED_TEST(EnvContract, AFileWrittenAgainWholeIsCutToItsNewBytes) {
  // The new bytes are shorter than, as long as, and none against the 10 old ones. Without the cut,
  // writing "0123" would read back as "0123456789". The last case passes a reused_size that is not
  // the size of the file, and the result must be the same.
  const struct {
    std::string_view bytes;
    std::uint64_t reused_size;
  } cases[] = {{"0123", 10}, {"abcdefghij", 10}, {"", 10}, {"0123", UINT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    this->WriteFile("a.txt", "0123456789");
    ASSERT_TRUE(WriteWholeFile(this->env(), "a.txt", c.bytes, c.reused_size).ok());
    EXPECT_EQ(this->ReadFile("a.txt"), c.bytes);
  }
}

TYPED_TEST(EnvContract, RenameReplacesAnExistingFile) {
  this->WriteFile("old.dda", "old");
  this->WriteFile("new.dd$", "new");
  ASSERT_TRUE(this->env().Rename("new.dd$", "old.dda").ok());
  EXPECT_EQ(this->ReadFile("old.dda"), "new");
  // The listing shows that the old name of the moved file is gone as well, which reading the
  // target alone would not.
  EXPECT_EQ(this->SortedListing(""), std::vector<std::string>{"old.dda"});
}

// Where the system has the swap (not on Windows), it swaps whole files, and a missing name is not
// made; the sync is there with it.
TYPED_TEST(EnvContract, ExchangeSwapsTwoFilesWhereTheSystemHasIt) {
  this->WriteFile("old.dda", "old");
  this->WriteFile("new.dd$", "the new bytes");
  const IoStatus swapped = this->env().Exchange("new.dd$", "old.dda");
  // A refusal must leave the files as they were, so that is checked before the skip. GTEST_SKIP
  // leaves the test, and the sync checks below are not run on such a system.
  if (swapped.code == IoError::kNotSupported) {
    EXPECT_EQ(this->ReadFile("old.dda"), "old");
    GTEST_SKIP() << "no swap of two names on this system";
  }
  ASSERT_TRUE(swapped.ok());
  EXPECT_TRUE(this->env().SyncFileSystem("").ok());
  // A sync started in the background gives what the sync gives; one not waited for is waited
  // for when it goes.
  EXPECT_TRUE(this->env().StartSyncFileSystem("")->Wait().ok());
  // The start itself reports nothing: it gives back a PendingWork even for a missing directory,
  // and the error comes out of Wait.
  EXPECT_EQ(this->env().StartSyncFileSystem("missing")->Wait().code, IoError::kPathNotFound);
  EXPECT_EQ(this->env().SyncFileSystem("missing").code, IoError::kPathNotFound);
  { const std::unique_ptr<PendingWork> unwaited = this->env().StartSyncFileSystem(""); }
  EXPECT_EQ(this->ReadFile("old.dda"), "the new bytes");
  EXPECT_EQ(this->ReadFile("new.dd$"), "old");
  // A swap needs both names. If it fell back to a plain rename, new.dd$ would be gone and
  // "missing" would stand in the listing below.
  EXPECT_EQ(this->env().Exchange("new.dd$", "missing").code, IoError::kNotFound);
  EXPECT_EQ(this->ReadFile("new.dd$"), "old");
  EXPECT_EQ(this->SortedListing(""), (std::vector<std::string>{"new.dd$", "old.dda"}));
}

TYPED_TEST(EnvContract, WriteNewFilesWritesEachWholeAndCountsThoseBeforeTheFirstFailure) {
  ASSERT_TRUE(this->env().MakeDirectory("dir").ok());
  constexpr std::size_t kFiles = 9;
  std::vector<std::string> bytes;
  // File i holds 100 * i bytes, from an empty file 0 to 800 bytes in file 8. As no two lengths are
  // equal, a file that got another's bytes is noticed.
  for (std::size_t i = 0; i < kFiles; ++i) bytes.push_back(std::string(100 * i, 'a'));
  // The names of the files of one round; the file `failing` lies in a directory that is not
  // there.
  const auto names_of = [](std::string_view round, std::size_t failing) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) {
      names.push_back((i == failing ? "nodir/" : "dir/") + std::string(round) + std::to_string(i));
    }
    return names;
  };
  const auto files_of = [&bytes](const std::vector<std::string>& names) {
    std::vector<NewFile> files;
    for (std::size_t i = 0; i < names.size(); ++i) files.push_back({names[i], bytes[i]});
    return files;
  };
  std::size_t written = 99;
  // No index reaches kFiles, so in this round all the names lie in "dir/" and none fails.
  const std::vector<std::string> all = names_of("all", kFiles);
  ASSERT_TRUE(this->env().WriteNewFiles(files_of(all), &written).ok());
  EXPECT_EQ(written, kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_EQ(this->ReadFile(all[i]), bytes[i]);
  // `written` still holds 9 from the call before, so this also shows that an empty list sets the
  // count to 0.
  EXPECT_TRUE(this->env().WriteNewFiles({}, &written).ok());
  EXPECT_EQ(written, 0u);

  // The failure is tried at the first file, at the last and at places between them.
  for (const std::size_t failing : {0u, 1u, 4u, 5u, 8u}) {
    SCOPED_TRACE(failing);
    // The names differ from round to round, so a file left by an earlier round cannot pass for one
    // of this round. For failing = 4 they run from "dir/f4-0" to "dir/f4-8", with "nodir/f4-4"
    // among them.
    const std::vector<std::string> round = names_of("f" + std::to_string(failing) + "-", failing);
    EXPECT_EQ(this->env().WriteNewFiles(files_of(round), &written).code, IoError::kPathNotFound);
    // The count is also the index of the file that failed: with failing = 4, files 0 to 3 are
    // whole and counted.
    EXPECT_EQ(written, failing);
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string read = this->ReadFile(round[i]);
      if (i < failing) {
        EXPECT_EQ(read, bytes[i]) << round[i];
      } else if (i > failing) {
        // Files after the failing one may have been written or not, as an Env is free to work on
        // several at once. What is ruled out is a file that exists with only part of its bytes.
        EXPECT_TRUE(read == bytes[i] || read == "<error>") << round[i];
      }
    }
  }
}

TYPED_TEST(EnvContract, RemoveDeletesTheFile) {
  this->WriteFile("a.txt", "x");
  ASSERT_TRUE(this->env().Remove("a.txt").ok());
  EXPECT_TRUE(this->SortedListing("").empty());
  EXPECT_EQ(this->env().Remove("a.txt").code, IoError::kNotFound);
}

TYPED_TEST(EnvContract, MissingFileIsNotFoundAndMissingDirectoryIsPathNotFound) {
  ASSERT_TRUE(this->env().MakeDirectory("dir").ok());
  // This file is the target of the renames that must fail below; the last check of the test shows
  // that it kept its byte.
  this->WriteFile("file", "x");
  std::unique_ptr<ReadableFile> readable;
  std::unique_ptr<WritableFile> writable;
  std::vector<std::string> names;
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  Env& env = this->env();
  struct Case {
    std::string_view name;
    IoError expected;
  };
  // The directory part decides. "dir/missing" lies in a directory that exists, so the file is what
  // is missing; for "nodir/missing" it is the path. The system's error is ENOENT in both cases,
  // and PosixError tells them apart by looking at the parent.
  const Case cases[] = {{"missing", IoError::kNotFound},
                        {"dir/missing", IoError::kNotFound},
                        {"nodir/missing", IoError::kPathNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env.OpenForReading(c.name, &readable).code, c.expected);
    EXPECT_EQ(env.OpenForAppending(c.name, &writable).code, c.expected);
    EXPECT_EQ(env.OpenForWriting(c.name, &writable).code, c.expected);
    EXPECT_EQ(env.Stat(c.name, &size, &stamp).code, c.expected);
    EXPECT_EQ(env.Truncate(c.name, 0).code, c.expected);
    EXPECT_EQ(env.Remove(c.name).code, c.expected);
    EXPECT_EQ(env.Rename(c.name, "file").code, c.expected);
  }
  EXPECT_EQ(env.Create("nodir/new", &writable).code, IoError::kPathNotFound);
  // Here the source exists and the directory of the target does not, so the error has to be judged
  // from both names.
  EXPECT_EQ(env.Rename("file", "nodir/new").code, IoError::kPathNotFound);
  EXPECT_EQ(env.MakeDirectory("nodir/new").code, IoError::kPathNotFound);
  // For a call whose subject is a directory, a missing one counts as a missing path even though
  // the name has no parent part.
  EXPECT_EQ(env.ListDirectory("nodir", &names).code, IoError::kPathNotFound);
  EXPECT_EQ(env.DirectoryStamp("nodir", &stamp).code, IoError::kPathNotFound);
  EXPECT_EQ(this->ReadFile("file"), "x");
}

TYPED_TEST(EnvContract, ListsTheEntriesOfADirectory) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  this->WriteFile("DDA.LST", "");
  this->WriteFile("DDA/00010000.DDA", "key");
  this->WriteFile("DDA/00010001.DDA", "key");
  // The listing does not go down into DDA, gives names without their directory and leaves out "."
  // and "..". "DDA" sorts before "DDA.LST" because it is the beginning of it.
  EXPECT_EQ(this->SortedListing(""), (std::vector<std::string>{"DDA", "DDA.LST"}));
  EXPECT_EQ(this->SortedListing("DDA"), (std::vector<std::string>{"00010000.DDA", "00010001.DDA"}));
}

TYPED_TEST(EnvContract, MakeDirectoryRefusesAnExistingName) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  EXPECT_EQ(this->env().MakeDirectory("DDA").code, IoError::kAccessDenied);
}

TYPED_TEST(EnvContract, CheckDirectoryWritableChangesNothing) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  this->WriteFile("file", "x");
  // Taken after the set-up and before the checks: a check that made a trial file and removed it
  // again would leave the listing as it was but change the stamp.
  const std::uint64_t before = this->StampOf("");
  EXPECT_TRUE(this->env().CheckDirectoryWritable("").ok());
  EXPECT_TRUE(this->env().CheckDirectoryWritable("DDA").ok());
  EXPECT_EQ(this->env().CheckDirectoryWritable("nodir").code, IoError::kPathNotFound);
  // A name that exists but is no directory gives the same error as a missing one.
  EXPECT_EQ(this->env().CheckDirectoryWritable("file").code, IoError::kPathNotFound);
  EXPECT_EQ(this->SortedListing("DDA"), std::vector<std::string>{});
  EXPECT_EQ(this->StampOf(""), before);
}

TYPED_TEST(EnvContract, CheckRemovableChangesNothing) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  this->WriteFile("DDA/a.dda", "x");
  const std::uint64_t before = this->StampOf("DDA");
  EXPECT_TRUE(this->env().CheckRemovable("DDA/a.dda").ok());
  EXPECT_EQ(this->env().CheckRemovable("DDA/b.dda").code, IoError::kNotFound);
  EXPECT_EQ(this->SortedListing("DDA"), std::vector<std::string>{"a.dda"});
  EXPECT_EQ(this->StampOf("DDA"), before);
}

TYPED_TEST(EnvContract, CheckCreatableChangesNothing) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  this->WriteFile("DDA/a.dda", "kept");
  const std::uint64_t before = this->StampOf("DDA");
  // An existing file counts as creatable because Create would empty it. The check must not do that
  // emptying, hence the reading of "kept" at the end.
  EXPECT_TRUE(this->env().CheckCreatable("DDA/a.dda").ok());
  EXPECT_TRUE(this->env().CheckCreatable("DDA/b.dda").ok());
  EXPECT_EQ(this->env().CheckCreatable("nodir/b.dda").code, IoError::kPathNotFound);
  EXPECT_EQ(this->SortedListing("DDA"), std::vector<std::string>{"a.dda"});
  EXPECT_EQ(this->StampOf("DDA"), before);
  EXPECT_EQ(this->ReadFile("DDA/a.dda"), "kept");
}

TYPED_TEST(EnvContract, DirectoryStampChangesWithTheEntries) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  const std::uint64_t before = this->StampOf("DDA");
  EXPECT_EQ(this->StampOf("DDA"), before);
  this->WriteFile("DDA/a.dda", "x");
  const std::uint64_t created = this->StampOf("DDA");
  EXPECT_NE(created, before);
  EXPECT_EQ(this->StampOf("DDA"), created);
  ASSERT_TRUE(this->env().Remove("DDA/a.dda").ok());
  // Compared with the stamp just before the removal, not with the first one: the contract does not
  // say whether the stamp of an emptied directory may return to an earlier value.
  EXPECT_NE(this->StampOf("DDA"), created);
}

TYPED_TEST(EnvContract, ModificationStampChangesWhenTheFileIsWritten) {
  this->WriteFile("a.txt", "one");
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(this->env().OpenForReading("a.txt", &file).ok());
  std::uint64_t before = 0;
  ASSERT_TRUE(file->ModificationStamp(&before).ok());
  std::uint64_t again = 0;
  ASSERT_TRUE(file->ModificationStamp(&again).ok());
  EXPECT_EQ(again, before);
  // The reading handle stays open across the append, so the stamp it gives must follow the file
  // and not stay at its value from the open.
  this->AppendFile("a.txt", "two");
  std::uint64_t after = 0;
  ASSERT_TRUE(file->ModificationStamp(&after).ok());
  EXPECT_NE(after, before);
}

TYPED_TEST(EnvContract, OpenForWritingOverwritesFromTheStartAndKeepsTheRest) {
  this->WriteFile("a.txt", "0123456789");
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(this->env().OpenForWriting("a.txt", &file).ok());
  ASSERT_TRUE(file->Append("ab").ok());
  ASSERT_TRUE(file->Append("c").ok());
  ASSERT_TRUE(file->Close().ok());
  // The second Append goes on where the first ended: "ab" fills offsets 0 and 1, "c" offset 2, and
  // the 7 bytes from offset 3 stay.
  EXPECT_EQ(this->ReadFile("a.txt"), "abc3456789");
  ASSERT_TRUE(this->env().OpenForWriting("a.txt", &file).ok());
  // A new handle starts at offset 0 again, and 12 bytes written over 10 make the file grow.
  ASSERT_TRUE(file->Append("ABCDEFGHIJKL").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(this->ReadFile("a.txt"), "ABCDEFGHIJKL");
}

TYPED_TEST(EnvContract, StatGivesTheSizeAndTheStampOfTheOpenFile) {
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  std::uint64_t before = 0;
  // The empty entry makes the file and the others append to it, so the sizes are 0, 3 and 6.
  for (const std::string_view more : {"", "one", "two"}) {
    SCOPED_TRACE(more);
    if (more.empty()) {
      this->WriteFile("a.txt", "");
    } else {
      this->AppendFile("a.txt", more);
    }
    std::unique_ptr<ReadableFile> file;
    ASSERT_TRUE(this->env().OpenForReading("a.txt", &file).ok());
    std::uint64_t open_size = 0;
    std::uint64_t open_stamp = 0;
    ASSERT_TRUE(file->Size(&open_size).ok());
    ASSERT_TRUE(file->ModificationStamp(&open_stamp).ok());
    ASSERT_TRUE(this->env().Stat("a.txt", &size, &stamp).ok());
    EXPECT_EQ(size, open_size);
    EXPECT_EQ(stamp, open_stamp);
    // In the first turn there is no earlier stamp to compare with.
    if (!more.empty()) {
      EXPECT_NE(stamp, before);
    }
    before = stamp;
  }
  EXPECT_EQ(size, 6u);
}

TYPED_TEST(EnvContract, OpeningADirectoryForReadingIsRefused) {
  ASSERT_TRUE(this->env().MakeDirectory("DDA").ok());
  std::unique_ptr<ReadableFile> file;
  // POSIX lets a directory be opened for reading, so there the refusal comes from the check of the
  // file type after the open. For the two writing calls the open itself fails.
  EXPECT_EQ(this->env().OpenForReading("DDA", &file).code, IoError::kAccessDenied);
  std::unique_ptr<WritableFile> writable;
  EXPECT_EQ(this->env().Create("DDA", &writable).code, IoError::kAccessDenied);
  EXPECT_EQ(this->env().OpenForWriting("DDA", &writable).code, IoError::kAccessDenied);
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  EXPECT_EQ(this->env().Stat("DDA", &size, &stamp).code, IoError::kAccessDenied);
}

TYPED_TEST(EnvContract, TheDirectoryIsHeldByOneLockAtATime) {
  std::unique_ptr<DirectoryLock> first;
  ASSERT_TRUE(this->env().LockCurrentDirectory(&first).ok());
  ASSERT_NE(first, nullptr);
  std::unique_ptr<DirectoryLock> second;
  // The lock holds even against the same process: on POSIX each call opens the directory anew, and
  // flock treats the two opens as rivals. The second call returns at once instead of waiting.
  EXPECT_EQ(this->env().LockCurrentDirectory(&second).code, IoError::kInUse);
  EXPECT_EQ(second, nullptr);
  // The hold leaves nothing in the directory.
  EXPECT_TRUE(this->SortedListing("").empty());
  // Destroying the lock object is what releases the directory; there is no separate call for it.
  first.reset();
  EXPECT_TRUE(this->env().LockCurrentDirectory(&second).ok());
}

}  // namespace
}  // namespace platform
