// What only a POSIX system shows: permissions, a file replaced while it is open, links and
// special files, the directory lock, and the break key as SIGINT.
#include "platform/env_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/default_env.h"
#include "platform/whole_file_io.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class PosixEnvTest : public ::testing::Test {
 protected:
  PosixEnvTest() : in_dir_(dir_.path()) {}

  void WriteFile(std::string_view name, std::string_view bytes) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(env_.Create(name, &file).ok()) << name;
    ASSERT_TRUE(file->Append(bytes).ok()) << name;
    ASSERT_TRUE(file->Close().ok()) << name;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  PosixEnv env_;
};

// The first 100 bytes of the file, or fewer when it is shorter.
std::string ReadStart(ReadableFile& file) {
  std::string bytes(100, '\0');
  std::size_t delivered = 0;
  EXPECT_TRUE(
      file.ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, &delivered)
          .ok());
  bytes.resize(delivered);
  return bytes;
}

TEST_F(PosixEnvTest, ReadOnlyFileOpensForReadingOnly) {
  WriteFile("Common.lst", "FORM1.DBF");
  std::filesystem::permissions("Common.lst", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.OpenForReading("Common.lst", &file).ok());
  EXPECT_EQ(ReadStart(*file), "FORM1.DBF");
  if (::geteuid() == 0) return;  // permissions do not bind the superuser
  std::unique_ptr<WritableFile> writable;
  EXPECT_EQ(env_.Create("Common.lst", &writable).code, IoError::kAccessDenied);
  EXPECT_EQ(env_.OpenForAppending("Common.lst", &writable).code, IoError::kAccessDenied);
}

// An access time older than the last change is one that a file system mounted to note only
// the first access after a change would note again at the next read.
TEST_F(PosixEnvTest, ReadingAFileLeavesItsAccessTime) {
  WriteFile("00000001.DDA", "P0000001\r\n1 Ada\r\n");
  const struct timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                    {.tv_sec = 0, .tv_nsec = UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "00000001.DDA", times, 0), 0);
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.OpenForReading("00000001.DDA", &file).ok());
  EXPECT_EQ(ReadStart(*file), "P0000001\r\n1 Ada\r\n");
  file.reset();
  struct stat info;
  ASSERT_EQ(::stat("00000001.DDA", &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
}

TEST_F(PosixEnvTest, AFileOpenForReadingCanBeReplaced) {
  WriteFile("DDA.LST", "old");
  std::unique_ptr<ReadableFile> old_file;
  ASSERT_TRUE(env_.OpenForReading("DDA.LST", &old_file).ok());
  WriteFile("DDA.DD$", "new");
  ASSERT_TRUE(env_.Rename("DDA.DD$", "DDA.LST").ok());
  // The open file is still the old one.
  EXPECT_EQ(ReadStart(*old_file), "old");
}

// The bytes of a file as the system holds them, "<missing>" when there is none.
std::string Contents(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// The work runs while the program goes on: here it goes on only once the program, after the
// call, lets it (work run at once gives up after a while, and the test fails).
TEST_F(PosixEnvTest, ScheduledWorkRunsOnAThreadOfItsOwn) {
  std::atomic<bool> go_on{false};
  const std::unique_ptr<PendingWork> work = env_.Schedule([this, &go_on] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!go_on.load()) {
      if (std::chrono::steady_clock::now() > give_up) return IoStatus::Error(IoError::kOther);
      std::this_thread::yield();
    }
    std::unique_ptr<WritableFile> file;
    const IoStatus created = env_.Create("00000001.DD$", &file);
    if (!created.ok()) return created;
    (void)file->Append("P0000001\r\n");
    (void)file->Close();
    return IoStatus::Error(IoError::kWriteFault);
  });
  go_on.store(true);
  EXPECT_EQ(work->Wait().code, IoError::kWriteFault);
  EXPECT_EQ(Contents("00000001.DD$"), "P0000001\r\n");
}

bool IsRegularFileItself(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// The names the tests below write to, each standing for a DDA file, the DDA table or the counter.
struct LinkedName {
  const char* name;
  std::function<void(const std::string& name)> make;  // puts the name in place
  const char* other;  // the file the name shares its bytes with, relative to the test directory
};

std::vector<LinkedName> LinkedNames() {
  return {
      {"symbolic link to a file outside",
       [](const std::string& name) {
         std::filesystem::create_directory("outside");
         std::ofstream("outside/kept", std::ios::binary) << "outside bytes";
         std::filesystem::create_symlink("../outside/kept", "DDA/" + name);
       },
       "outside/kept"},
      {"hard link of a backup",
       [](const std::string& name) {
         std::filesystem::create_directory("backup");
         std::ofstream("backup/" + name, std::ios::binary) << "backup bytes";
         std::filesystem::create_hard_link("backup/" + name, "DDA/" + name);
       },
       nullptr},
  };
}

TEST_F(PosixEnvTest, CreateMakesANewFileAndLeavesLinkedBytesAlone) {
  std::filesystem::create_directory("DDA");
  for (const LinkedName& c : LinkedNames()) {
    SCOPED_TRACE(c.name);
    const std::string name = "00010000.DDA";
    c.make(name);
    const std::string other = c.other != nullptr ? c.other : "backup/" + name;
    const std::string before = Contents(other);
    WriteFile("DDA/" + name, "new bytes");
    EXPECT_EQ(Contents(other), before);
    EXPECT_TRUE(IsRegularFileItself("DDA/" + name));
    EXPECT_EQ(Contents("DDA/" + name), "new bytes");
    std::filesystem::remove_all("DDA");
    std::filesystem::create_directory("DDA");
    std::filesystem::remove_all("outside");
    std::filesystem::remove_all("backup");
  }
  // A link that leads nowhere makes no file where it leads.
  std::filesystem::create_symlink("../elsewhere", "DDA/00010001.DDA");
  WriteFile("DDA/00010001.DDA", "new");
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));
  EXPECT_TRUE(IsRegularFileItself("DDA/00010001.DDA"));
}

TEST_F(PosixEnvTest, CreateRefusesAFileThatMayNotBeWritten) {
  WriteFile("SL.CNT", "kept");
  const testsupport::ImmutableFile kept("SL.CNT");
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
  std::unique_ptr<WritableFile> file;
  EXPECT_EQ(env_.Create("SL.CNT", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(Contents("SL.CNT"), "kept");
}

// The removal is judged as the system would judge it, also for the superuser, and nothing goes.
TEST_F(PosixEnvTest, AFileThatMayNotGoIsToldWithoutRemovingIt) {
  std::filesystem::create_directory("DDA");
  WriteFile("SL.CNT", "kept");
  WriteFile("DDA/00010000.DDA", "kept");
  std::filesystem::permissions("SL.CNT", std::filesystem::perms::owner_read);
  EXPECT_TRUE(env_.CheckRemovable("SL.CNT").ok());
  {
    const testsupport::ImmutableFile kept("SL.CNT");
    if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
    EXPECT_EQ(env_.CheckRemovable("SL.CNT").code, IoError::kAccessDenied);
    EXPECT_EQ(env_.Remove("SL.CNT").code, IoError::kAccessDenied);
  }
  {
    const testsupport::ImmutableFile kept("DDA");
    ASSERT_EQ(kept.error(), "");
    EXPECT_EQ(env_.CheckRemovable("DDA/00010000.DDA").code, IoError::kAccessDenied);
  }
  EXPECT_EQ(Contents("SL.CNT"), "kept");
  EXPECT_EQ(Contents("DDA/00010000.DDA"), "kept");
  EXPECT_TRUE(env_.CheckRemovable("DDA/00010000.DDA").ok());
}

// Judged as Create judges the name, without emptying the file or replacing the link.
TEST_F(PosixEnvTest, AFileThatMayNotBeMadeAnewIsToldWithoutTouchingIt) {
  WriteFile("SL.CNT", "kept");
  WriteFile("target", "kept too");
  std::filesystem::create_symlink("target", "DDA.LST");
  EXPECT_TRUE(env_.CheckCreatable("SL.CNT").ok());
  EXPECT_TRUE(env_.CheckCreatable("DDA.LST").ok());
  EXPECT_TRUE(std::filesystem::is_symlink("DDA.LST"));
  EXPECT_EQ(Contents("target"), "kept too");
  const testsupport::ImmutableFile kept("SL.CNT");
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
  EXPECT_EQ(env_.CheckCreatable("SL.CNT").code, IoError::kAccessDenied);
  EXPECT_EQ(Contents("SL.CNT"), "kept");
}

TEST_F(PosixEnvTest, ADirectoryThatTakesNoFilesIsToldWithoutWriting) {
  std::filesystem::create_directory("DDA");
  EXPECT_TRUE(env_.CheckDirectoryWritable("DDA").ok());
  const testsupport::ImmutableFile kept("DDA");
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a directory immutable: " << kept.error();
  EXPECT_EQ(env_.CheckDirectoryWritable("DDA").code, IoError::kAccessDenied);
  std::unique_ptr<WritableFile> file;
  EXPECT_EQ(env_.Create("DDA/00010000.DDA", &file).code, IoError::kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_empty("DDA"));
}

TEST_F(PosixEnvTest, WritesIntoAFileOfOtherNamesOrThroughALinkAreRefused) {
  struct Write {
    const char* op;
    std::function<IoStatus(PosixEnv&, const std::string&)> run;
  };
  const Write writes[] = {
      {"append",
       [](PosixEnv& env, const std::string& name) {
         std::unique_ptr<WritableFile> file;
         return env.OpenForAppending(name, &file);
       }},
      {"write over",
       [](PosixEnv& env, const std::string& name) {
         std::unique_ptr<WritableFile> file;
         return env.OpenForWriting(name, &file);
       }},
      {"truncate", [](PosixEnv& env, const std::string& name) { return env.Truncate(name, 2); }},
  };
  std::filesystem::create_directory("DDA");
  for (const LinkedName& c : LinkedNames()) {
    for (const Write& write : writes) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << write.op);
      c.make("SL.CNT");
      const std::string other = c.other != nullptr ? c.other : "backup/SL.CNT";
      const std::string before = Contents(other);
      EXPECT_EQ(write.run(env_, "DDA/SL.CNT").code, IoError::kAccessDenied);
      EXPECT_EQ(Contents(other), before);
      std::filesystem::remove_all("DDA");
      std::filesystem::create_directory("DDA");
      std::filesystem::remove_all("outside");
      std::filesystem::remove_all("backup");
    }
  }
}

TEST_F(PosixEnvTest, SpecialFilesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  std::filesystem::create_symlink("/dev/zero", "zero");
  std::filesystem::create_directory("dir");
  WriteFile("plain", "bytes");
  std::filesystem::create_symlink("plain", "link");
  struct Case {
    const char* name;
    IoError reading;  // also Stat
    IoError writing;  // OpenForAppending and OpenForWriting
  };
  const Case cases[] = {
      {"fifo", IoError::kAccessDenied, IoError::kAccessDenied},
      {"zero", IoError::kAccessDenied, IoError::kAccessDenied},
      {"dir", IoError::kAccessDenied, IoError::kAccessDenied},
      // Read through, never written through.
      {"link", IoError::kOk, IoError::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ReadableFile> readable;
    EXPECT_EQ(env_.OpenForReading(c.name, &readable).code, c.reading);
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;
    EXPECT_EQ(env_.Stat(c.name, &size, &stamp).code, c.reading);
    std::unique_ptr<WritableFile> writable;
    EXPECT_EQ(env_.OpenForAppending(c.name, &writable).code, c.writing);
    EXPECT_EQ(env_.OpenForWriting(c.name, &writable).code, c.writing);
  }
  EXPECT_EQ(Contents("plain"), "bytes");
}

TEST_F(PosixEnvTest, TheDirectoryLockEndsWithTheProcessThatHeldIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixEnv env;
    std::unique_ptr<DirectoryLock> lock;
    const char held = env.LockCurrentDirectory(&lock).ok() ? 'y' : 'n';
    (void)::write(ready[1], &held, 1);
    ::pause();  // killed here, the lock still held
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  std::unique_ptr<DirectoryLock> lock;
  EXPECT_EQ(env_.LockCurrentDirectory(&lock).code, IoError::kInUse);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(env_.LockCurrentDirectory(&lock).ok());
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST_F(PosixEnvTest, BreakKeyIsNoticedAndCutsAPauseShort) {
  EXPECT_FALSE(env_.BreakRequested());
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(env_.BreakRequested());
  // Returns at once; a pause that ignored the break would hold the test for an hour.
  env_.SleepForMilliseconds(3'600'000);
  PosixEnv fresh;
  EXPECT_FALSE(fresh.BreakRequested());
}

// The break key reaches the program's thread, whose pause it cuts short: the background threads
// program never take it.
TEST_F(PosixEnvTest, BackgroundWorkLeavesTheBreakKeyToTheProgram) {
  bool blocked = false;
  const IoStatus done = env_.Schedule([&blocked] {
                              sigset_t signals;
                              (void)pthread_sigmask(SIG_BLOCK, nullptr, &signals);
                              blocked = sigismember(&signals, SIGINT) == 1;
                              return IoStatus::Ok();
                            })
                            ->Wait();
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(blocked);
}

}  // namespace
}  // namespace platform
