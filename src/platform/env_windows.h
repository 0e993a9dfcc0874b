// The Env of Windows: files through the Win32 API, the console on standard error, the break key
// through the console's control handler.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/line_ends.h"

namespace platform {

class WorkerPool;

// Names are handed to the system as the program's bytes read in the OEM code page (as a DOS
// program's names were), relative to the current directory; "\" and "/" both separate, and the
// system matches them without regard to case. A name that holds a NUL byte or bytes the code page
// has no character for names no file (kNotFound). Names that stand for a device (CON, NUL, ...)
// are refused (kAccessDenied). Listed names come back in the OEM code page; an entry whose long
// name the code page cannot show is listed by its short name when it has one. Files read ahead as
// ReadAheadFile tells. Files are opened sharing reading, writing and deletion with others; unlike
// POSIX, the system refuses to rename over a file that is open. Its file calls may come from
// several threads at once, each on files of its own (the background work:
// src/storage/concurrency.md); the console, the break key and Exit belong to the program's
// thread. A program makes one and passes it down.
class WindowsEnv : public Env {
 public:
  // Installs the console control handler that BreakRequested reads and clears the break flag; the
  // destructor removes it and gives the console back the mode it had.
  WindowsEnv();
  ~WindowsEnv() override;
  WindowsEnv(const WindowsEnv&) = delete;
  WindowsEnv& operator=(const WindowsEnv&) = delete;

  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override;
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) override;
  IoStatus Remove(std::string_view name) override;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING; nothing is flushed to the disk first.
  IoStatus Rename(std::string_view from, std::string_view to) override;
  IoStatus Exchange(std::string_view first, std::string_view second) override;
  IoStatus SyncFileSystem(std::string_view dir) override;
  // A thread of the pool (WorkerPool) does the work: every file call here is safe from two
  // threads at once.
  std::unique_ptr<PendingWork> Schedule(std::function<IoStatus()> work) override;
  // Two writers, a thread of its own taking every other file.
  IoStatus WriteNewFiles(std::span<const NewFile> files, std::size_t* written) override;
  IoStatus MakeDirectory(std::string_view name) override;
  // The names come in the order the system lists them.
  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  // Mixes the directory's last write time (in 100 ns ticks), file index and volume.
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  IoStatus CheckDirectoryWritable(std::string_view dir) override;
  IoStatus CheckRemovable(std::string_view name) override;
  IoStatus CheckCreatable(std::string_view name) override;
  IoStatus CopyPermissions(std::string_view from, std::string_view to) override;
  // Windows files have no such bits: CopyPermissions does nothing.
  bool CopiesPermissions() override { return false; }

  // A semaphore named after the directory's volume and file index, in the global namespace:
  // runs on other machines that share the directory are not seen.
  IoStatus LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) override;

  // The room the current drive has for this user.
  std::int64_t FreeSpaceOfCurrentDirectory() override;

  // Standard error; it counts as a terminal when it is a console (decided once, when the Env is
  // made). The console takes the escape sequences itself where it can be switched to
  // virtual-terminal processing; otherwise the colours, clear screen and cursor home are done
  // through the console API. Redirected to a file or a pipe, it ends every line with CR LF, as
  // standard output does then: text a user reads in a file has Windows line ends.
  Console& GetConsole() override;
  IoStatus WriteStandardOutput(std::string_view bytes) override;
  int StandardOutputColumns() override;
  // Returns early when the break key is pressed during the pause (or was pressed before).
  void SleepForMilliseconds(int milliseconds) override;
  // True once Ctrl-C or Ctrl-Break has been pressed at the console.
  bool BreakRequested() override;
  [[noreturn]] void Exit(int code) override;

 private:
  class StandardErrorConsole;

  std::unique_ptr<StandardErrorConsole> console_;
  // Standard output's line ends where it is no console.
  bool standard_output_is_console_ = false;
  CrLfLines standard_output_lines_;
  // The background threads; last, so that they end first: their tasks call this Env.
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace platform
