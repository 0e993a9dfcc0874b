// The Env of a POSIX system: files through open/pread/write, the console on standard error, the
// break key as SIGINT.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace platform {

class WorkerPool;

// Names are handed to the system as they are (relative to the current directory); a name that
// holds a NUL byte names no file (kNotFound). Its file calls may come from several threads at
// once, each on files of its own (the background work: src/storage/concurrency.md); the
// console, the break key and Exit belong to the program's thread. A program makes one and passes
// it down.
//
// Files opened for reading read ahead: a ReadAt is served from a window filled by one read at the
// offset asked, 4 KiB at first and twice as much at every fill up to 64 KiB, so a scan in file
// order costs one system call per window and a file opened for a few hundred bytes costs no more
// than those. A read that reaches the end the file had at its open, or one of 64 KiB or more, goes
// straight to the caller. The window shows the file as it stood when the window was filled; a
// change made while the file is open may not be seen through it.
class PosixEnv : public Env {
 public:
  // Installs the SIGINT handler that BreakRequested reads and clears the break flag; the
  // destructor puts the previous handler back.
  PosixEnv();
  ~PosixEnv() override;
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  // The file's first Size and first ModificationStamp give the file as the open found it.
  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override;
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) override;
  IoStatus Remove(std::string_view name) override;
  IoStatus Rename(std::string_view from, std::string_view to) override;
  IoStatus Exchange(std::string_view first, std::string_view second) override;
  IoStatus SyncFileSystem(std::string_view dir) override;
  // A thread of the pool makes the sync.
  std::unique_ptr<PendingWork> StartSyncFileSystem(std::string_view dir) override;
  // A thread of its own makes the sync, unless one it began is under way still.
  void BeginSyncFileSystem(std::string_view dir) override;
  // A thread of the pool (WorkerPool) does the work: every file call here is safe from two
  // threads at once.
  std::unique_ptr<PendingWork> Schedule(std::function<IoStatus()> work) override;
  // Two writers, a thread of its own taking every other file: files made in one directory wait
  // for the disk less with two at work.
  IoStatus WriteNewFiles(std::span<const NewFile> files, std::size_t* written) override;
  IoStatus MakeDirectory(std::string_view name) override;
  // The names come in the order the system lists them.
  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  // Mixes the directory's modification time (in nanoseconds), inode, device and size. Where the
  // file system keeps coarse times, two changes within one tick may leave the stamp unchanged.
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  IoStatus CheckDirectoryWritable(std::string_view dir) override;
  IoStatus CheckRemovable(std::string_view name) override;
  IoStatus CheckCreatable(std::string_view name) override;
  IoStatus CopyPermissions(std::string_view from, std::string_view to) override;

  // flock on the directory itself.
  IoStatus LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) override;

  std::int64_t FreeSpaceOfCurrentDirectory() override;
  std::int64_t OpenFileLimit() override;
  int StandardOutputColumns() override;

  // Standard error; it counts as a terminal when it is one and TERM is set and not "dumb"
  // (decided once, when the Env is made).
  Console& GetConsole() override;
  IoStatus WriteStandardOutput(std::string_view bytes) override;
  // Returns early when the break key is pressed during the pause (or was pressed before).
  void SleepForMilliseconds(int milliseconds) override;
  bool BreakRequested() override;
  [[noreturn]] void Exit(int code) override;

 private:
  struct SavedSignalAction;
  class StandardErrorConsole;

  std::unique_ptr<StandardErrorConsole> console_;
  std::unique_ptr<SavedSignalAction> saved_sigint_;
  int pool_owner_;  // the process that made the pool
  // Whether a sync begun by BeginSyncFileSystem is under way; its thread may outlive the Env.
  std::shared_ptr<std::atomic<bool>> early_sync_under_way_ =
      std::make_shared<std::atomic<bool>>(false);
  // The background threads; last, so that they end first: their tasks call this Env.
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace platform
