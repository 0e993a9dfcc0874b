/*
 * Carries out file operations on a HeldWritesEnv and then asks both sides: the held side must show
 * the new state, the target below it the old one. Most tests use a fake disk filled by the
 * fixture, whose log of operations also shows what reached it. The last test works on the system's
 * own files in a temporary directory, because there the matching of names depends on the system.
 */
#include "convert/check/held_writes_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/default_env.h"
#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace convert {
namespace {

using platform::IoError;

std::vector<std::string> Listing(platform::Env& env, std::string_view dir) {
  std::vector<std::string> names;
  if (!env.ListDirectory(dir, &names).ok()) return {"<none>"};
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(platform::Env& env, std::string_view name) {
  std::string bytes;
  return platform::ReadWholeFile(env, name, &bytes).ok() ? bytes : "<none>";
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next line.
void Write(platform::Env& env, std::string_view name, std::string_view bytes) {
  ASSERT_TRUE(platform::WriteWholeFile(env, name, bytes).ok()) << name;
}

class HeldWritesEnvTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the files reach the disk after `held` was put
  // on top of it. It still finds them, because it reads the disk when asked.
  HeldWritesEnvTest() {
    disk.WriteFile("A.TXT", "old a");
    disk.WriteFile("DDA/1.DDA", "one");
  }

  // Every operation that reached the disk changed nothing there.
  void ExpectDiskUnchanged() {
    EXPECT_EQ(disk.FileNames(), (std::vector<std::string>{"A.TXT", "DDA/1.DDA"}));
    EXPECT_EQ(disk.ReadFile("A.TXT"), "old a");
    EXPECT_EQ(disk.ReadFile("DDA/1.DDA"), "one");
    // Equal names and bytes would not show a write that was undone later, so the log is searched
    // too. Only reading operations and the question whether a file could be removed may stand in
    // it.
    for (const auto& op : disk.Operations()) {
      using K = testsupport::FakeEnv::OpKind;
      EXPECT_TRUE(op.kind == K::kOpenForReading || op.kind == K::kReadAt || op.kind == K::kStat ||
                  op.kind == K::kListDirectory || op.kind == K::kDirectoryStamp ||
                  op.kind == K::kCheckRemovable)
          << testsupport::OpKindName(op.kind);
    }
  }

  // `held` keeps using `disk`, so `disk` must be declared first: it is then built first and
  // destroyed last.
  testsupport::FakeEnv disk;
  HeldWritesEnv held{disk, HeldWritesEnv::TargetNames::kExact};
};

TEST_F(HeldWritesEnvTest, TheDirectoryLockHoldsNothingOnTheDisk) {
  // The command that acts the run out holds the disk's directory itself.
  std::unique_ptr<platform::DirectoryLock> real;
  ASSERT_TRUE(disk.LockCurrentDirectory(&real).ok());
  std::unique_ptr<platform::DirectoryLock> acted;
  // Taken while `real` still holds the disk's directory, as happens when a check acts out a run
  // under its own lock.
  EXPECT_TRUE(held.LockCurrentDirectory(&acted).ok());
  EXPECT_NE(acted, nullptr);
  real.reset();
  acted.reset();
  EXPECT_FALSE(disk.DirectoryLocked());
}

TEST_F(HeldWritesEnvTest, WritesStayInMemoryAndAreReadBack) {
  Write(held, "A.TXT", "new a");
  Write(held, "DDA/2.DDA", "two");
  std::unique_ptr<platform::WritableFile> append;
  // The file is on the disk only, so appending has to start from its bytes: "one" and " more" give
  // "one more". The file is still open when it is read back below, so appended bytes must be
  // visible before it is closed.
  ASSERT_TRUE(held.OpenForAppending("DDA/1.DDA", &append).ok());
  ASSERT_TRUE(append->Append(" more").ok());
  EXPECT_EQ(Read(held, "A.TXT"), "new a");
  EXPECT_EQ(Read(held, "DDA/2.DDA"), "two");
  EXPECT_EQ(Read(held, "DDA/1.DDA"), "one more");
  EXPECT_EQ(held.HeldNames(), (std::vector<std::string>{"A.TXT", "DDA/1.DDA", "DDA/2.DDA"}));
  ExpectDiskUnchanged();
}

TEST_F(HeldWritesEnvTest, RemoveAndRenameHideTheDisksFiles) {
  ASSERT_TRUE(held.Remove("A.TXT").ok());
  EXPECT_EQ(Read(held, "A.TXT"), "<none>");
  EXPECT_TRUE(held.IsRemoved("A.TXT"));
  // The disk still has A.TXT, so this answer can only come from the removal remembered in memory.
  EXPECT_EQ(held.Remove("A.TXT").code, IoError::kNotFound);
  Write(held, "DDA/1.DD$", "merged");
  // The new name exists on the disk; the rename must cover it with the held bytes.
  ASSERT_TRUE(held.Rename("DDA/1.DD$", "DDA/1.DDA").ok());
  EXPECT_EQ(Read(held, "DDA/1.DDA"), "merged");
  EXPECT_EQ(Read(held, "DDA/1.DD$"), "<none>");
  std::vector<std::string> names;
  ASSERT_TRUE(held.ListDirectory("", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"DDA"});
  // `names` still holds "DDA" from the listing before; the expected single name shows that a
  // listing replaces what the vector held.
  ASSERT_TRUE(held.ListDirectory("DDA", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"1.DDA"});
  ExpectDiskUnchanged();
}

// What the disk would not let go stays, as a run that wrote through would find it; the disk is
// asked once a name.
TEST_F(HeldWritesEnvTest, RemoveAndRenameAreRefusedWhereTheDiskWouldRefuseThem) {
  disk.WriteFile("DDA/2.DDA", "two");
  disk.SetReadOnly("A.TXT");
  disk.SetReadOnly("DDA/2.DDA");
  EXPECT_EQ(held.Remove("A.TXT").code, IoError::kAccessDenied);
  EXPECT_EQ(Read(held, "A.TXT"), "old a");
  EXPECT_FALSE(held.IsRemoved("A.TXT"));
  EXPECT_EQ(held.CheckRemovable("A.TXT").code, IoError::kAccessDenied);
  Write(held, "DDA/2.DD$", "merged");
  // A refused rename must change neither side: the target keeps "two" and the source stays under
  // its old name with "merged".
  EXPECT_EQ(held.Rename("DDA/2.DD$", "DDA/2.DDA").code, IoError::kAccessDenied);
  EXPECT_EQ(Read(held, "DDA/2.DDA"), "two");
  EXPECT_EQ(Read(held, "DDA/2.DD$"), "merged");
  // A file held in memory only, and one the disk lets go.
  EXPECT_TRUE(held.CheckRemovable("DDA/2.DD$").ok());
  ASSERT_TRUE(held.Rename("DDA/2.DD$", "DDA/3.DDA").ok());
  // This removal asks the disk about DDA/1.DDA. The rename onto the same name that follows must
  // use the remembered answer, so the count below stays at 1.
  ASSERT_TRUE(held.Remove("DDA/1.DDA").ok());
  ASSERT_TRUE(held.Rename("DDA/3.DDA", "DDA/1.DDA").ok());
  // This name was never on the disk and its held file has moved on, so nothing is left under it.
  EXPECT_EQ(held.CheckRemovable("DDA/3.DDA").code, IoError::kNotFound);
  int asked = 0;
  for (const auto& op : disk.Operations()) {
    if (op.kind == testsupport::FakeEnv::OpKind::kCheckRemovable && op.name == "DDA/1.DDA") ++asked;
  }
  EXPECT_EQ(asked, 1);
  // The files are compared one by one because this test added DDA/2.DDA, which ExpectDiskUnchanged
  // does not expect.
  EXPECT_EQ(disk.ReadFile("DDA/2.DDA"), "two");
  EXPECT_EQ(disk.ReadFile("DDA/1.DDA"), "one");
  EXPECT_FALSE(disk.Exists("DDA/2.DD$"));
}

TEST_F(HeldWritesEnvTest, RenameAcrossDirectoriesStaysInMemory) {
  // A.TXT was never written in memory, so its bytes have to come from the disk and appear under
  // the new name.
  ASSERT_TRUE(held.Rename("A.TXT", "DDA/A.TXT").ok());
  EXPECT_EQ(Read(held, "DDA/A.TXT"), "old a");
  EXPECT_EQ(Read(held, "A.TXT"), "<none>");
  EXPECT_EQ(Listing(held, "DDA"), (std::vector<std::string>{"1.DDA", "A.TXT"}));
  ExpectDiskUnchanged();
}

TEST_F(HeldWritesEnvTest, CreateNeedsItsDirectoryAndMakeDirectoryHoldsOne) {
  std::unique_ptr<platform::WritableFile> file;
  EXPECT_EQ(held.Create("NODIR/X", &file).code, IoError::kPathNotFound);
  // The directory exists in memory only, yet that is enough for the same Create to succeed on the
  // next line.
  ASSERT_TRUE(held.MakeDirectory("NODIR").ok());
  EXPECT_TRUE(held.Create("NODIR/X", &file).ok());
  EXPECT_EQ(held.MakeDirectory("DDA").code, IoError::kAccessDenied);
  ExpectDiskUnchanged();
}

TEST_F(HeldWritesEnvTest, StampsChangeWithEveryWrite) {
  std::uint64_t size = 0;
  std::uint64_t before = 0;
  std::uint64_t dir_before = 0;
  ASSERT_TRUE(held.Stat("A.TXT", &size, &before).ok());
  ASSERT_TRUE(held.DirectoryStamp("DDA", &dir_before).ok());
  // Replaces the five bytes of "old a" with one, so the size must follow the held bytes. The
  // stamps are only compared for being different; their values carry no order here.
  Write(held, "A.TXT", "x");
  Write(held, "DDA/3.DDA", "x");
  std::uint64_t after = 0;
  std::uint64_t dir_after = 0;
  ASSERT_TRUE(held.Stat("A.TXT", &size, &after).ok());
  ASSERT_TRUE(held.DirectoryStamp("DDA", &dir_after).ok());
  EXPECT_EQ(size, 1u);
  EXPECT_NE(before, after);
  EXPECT_NE(dir_before, dir_after);
}

TEST_F(HeldWritesEnvTest, ConsoleOutputAndPausesStayOut) {
  EXPECT_FALSE(held.GetConsole().IsTerminal());
  ASSERT_TRUE(held.GetConsole().Write("line\n").ok());
  ASSERT_TRUE(held.WriteStandardOutput("Runtime error").ok());
  // Must not reach the disk's Env, whose list of pauses is checked to be empty below.
  held.SleepForMilliseconds(2000);
  EXPECT_EQ(held.StandardOutputText(), "Runtime error");
  EXPECT_EQ(disk.ConsoleText(), "");
  EXPECT_EQ(disk.StandardOutput(), "");
  EXPECT_TRUE(disk.Sleeps().empty());
}

// Over the system's own files, held files match names as the system does. Where it ignores case
// (Windows), a file removed or written in memory must not show through from the disk under
// another spelling: the program spells names in any case.
TEST(HeldWritesEnvOnSystemTest, EverySpellingOfAHeldFileIsThatFile) {
  // The locals go in reverse order: `held` before `system`, and the change of the current
  // directory is undone before `dir` goes.
  const testsupport::TempDir dir;
  const testsupport::ScopedCurrentDirectory in_dir(dir.path());
  const std::unique_ptr<platform::Env> system = platform::MakeSystemEnv();
  ASSERT_TRUE(system->MakeDirectory("DDA").ok());
  Write(*system, "DDA.LST", "old table");
  Write(*system, "DDA/1.DDA", "one");
  HeldWritesEnv held(*system, HeldWritesEnv::SystemNames());
  ASSERT_TRUE(held.Remove("DDA.LST").ok());
  Write(held, "DDA/1.DDA", "held one");
  Write(held, "SL.CNT", "10000");
  // Where case is ignored this overwrites the file of the line before, which keeps its first
  // spelling, SL.CNT, and now reads "10001". Elsewhere it makes a second file, and SL.CNT still
  // reads "10000".
  Write(held, "sl.cnt", "10001");

  const bool any_case = platform::SystemNamesIgnoreCase();
  EXPECT_EQ(Read(held, "DDA.lst"), "<none>");
  EXPECT_EQ(held.IsRemoved("dda.lst"), any_case);
  EXPECT_EQ(held.Remove("dda.LST").code, IoError::kNotFound);
  EXPECT_EQ(Read(held, "Dda/1.Dda"), any_case ? "held one" : "<none>");
  EXPECT_EQ(Read(held, "SL.CNT"), any_case ? "10001" : "10000");
  using Names = std::vector<std::string>;
  EXPECT_EQ(held.HeldNames(),
            (any_case ? Names{"DDA/1.DDA", "SL.CNT"} : Names{"DDA/1.DDA", "SL.CNT", "sl.cnt"}));
  // Each file is listed once, under the spelling it stands by.
  EXPECT_EQ(Listing(held, ""),
            (any_case ? Names{"DDA", "SL.CNT"} : Names{"DDA", "SL.CNT", "sl.cnt"}));
  // With exact names there is no directory "dda", so the listing itself fails.
  EXPECT_EQ(Listing(held, "dda"), (any_case ? Names{"1.DDA"} : Names{"<none>"}));

  EXPECT_EQ(Read(*system, "DDA.LST"), "old table");
  EXPECT_EQ(Read(*system, "DDA/1.DDA"), "one");
  EXPECT_EQ(Listing(*system, ""), (Names{"DDA", "DDA.LST"}));
}

}  // namespace
}  // namespace convert
