// The seam to the operating system: files, console, standard output, pauses, free space, exit.
// Everything the programs do outside their own memory goes through an Env, so that tests can put
// a recording fake or a fault-injecting double in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class IoError {
  kOk,
  kNotFound,      // no such file
  kPathNotFound,  // a directory of the path does not exist
  kTooManyOpenFiles,
  // No permission, a read-only file system, or a name that is no regular file where one is
  // needed (a directory, a FIFO, a device; for writing also a link, or a file with other names).
  kAccessDenied,
  kReadFault,
  kWriteFault,
  kDiskFull,
  kInUse,         // held by another process
  kNotSupported,  // the system or the file system has no such operation
  kNoMemory,      // background work ran out of memory
  kOther,
};

// Outcome of one operation. `system_error` is the operating system's own code, 0 when none.
struct IoStatus {
  IoError code = IoError::kOk;
  int system_error = 0;

  bool ok() const { return code == IoError::kOk; }
  static IoStatus Ok() { return {}; }
  static IoStatus Error(IoError code, int system_error = 0) { return {code, system_error}; }
};

// A file opened for reading. Reads are positioned; the file keeps no cursor.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // The file's size in bytes.
  virtual IoStatus Size(std::uint64_t* size) = 0;

  // Reads up to dst.size() bytes at `offset` into dst. `*delivered` is the count of bytes read:
  // less than asked only at the end of the file (0 at or past it), which is not an error.
  virtual IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                          std::size_t* delivered) = 0;

  // A value that changes when the file's content is replaced or changed (on a real file system:
  // the modification time in nanoseconds mixed with the inode, device and size). Two reads of an
  // unchanged file give the same value.
  virtual IoStatus ModificationStamp(std::uint64_t* stamp) = 0;

  // Whether the bytes lie in memory already (a file held by a layer above the disk): a read costs
  // no more than copying them, and a copy made to save reads saves nothing.
  virtual bool InMemory() const { return false; }
};

// A file opened for writing, positioned at its end. Append hands the bytes to the operating
// system at once (callers buffer); nothing is synced to the disk.
class WritableFile {
 public:
  virtual ~WritableFile() = default;  // closes the file, discarding any error

  virtual IoStatus Append(std::string_view data) = 0;
  // Cuts the file to `size` bytes through this handle, as Env::Truncate cuts it by name, before
  // Close and after the last Append. kNotSupported where the handle cannot: cut by name then.
  virtual IoStatus Truncate(std::uint64_t size) {
    (void)size;
    return IoStatus::Error(IoError::kNotSupported);
  }
  // Closes the file; later calls fail. Reports the error of the close itself.
  virtual IoStatus Close() = 0;
};

// The terminal or log that messages go to (standard error).
class Console {
 public:
  virtual ~Console() = default;

  // True when the console is an interactive terminal that takes escape sequences and pauses.
  virtual bool IsTerminal() const = 0;
  // Writes the bytes in one operation.
  virtual IoStatus Write(std::string_view bytes) = 0;
};

// The exclusive hold of a directory, released when destroyed.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// Work under way in the background: a sync of a file system (Env::StartSyncFileSystem) or the
// program's own (Env::Schedule). Destroying it waits for the work's end.
class PendingWork {
 public:
  virtual ~PendingWork() = default;
  // Waits for the work to end and gives its result (for a sync, what SyncFileSystem would have
  // given).
  virtual IoStatus Wait() = 0;
};

// Work that had ended, with `status`, when it was handed out.
class FinishedWork : public PendingWork {
 public:
  explicit FinishedWork(IoStatus status) : status_(status) {}
  IoStatus Wait() override { return status_; }

 private:
  IoStatus status_;
};

// A file to be written whole (Env::WriteNewFiles).
struct NewFile {
  std::string_view name;
  std::string_view bytes;
};

// File names given to an Env are paths relative to the current directory with "/" separators,
// spelled as they stand on disk (see NameResolvingEnv for the program's own names).
//
// Every file an Env opens is a regular file: a name that is a directory, a FIFO or a device is
// refused (kAccessDenied) without waiting for it. Files are written only where the name is the
// file's one name: nothing is written through a link, or into a file that other names share.
class Env {
 public:
  virtual ~Env() = default;

  // Follows links.
  virtual IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) = 0;
  // Creates the file, emptying an existing regular file of one name. Any other file of the name
  // (a link, a file with other names) is replaced by a new one instead, so that what the link
  // leads to, and the other names, keep their bytes.
  virtual IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) = 0;
  // Opens an existing file for writing at its end; kNotFound when it does not exist.
  virtual IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) = 0;
  // Opens an existing file for writing at its start without emptying it: what is appended
  // replaces the bytes from the start on, and bytes beyond it stay. kNotFound when it does not
  // exist.
  virtual IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) = 0;
  // Cuts an existing file to `size` bytes (used to drop a trailing end mark before appending).
  virtual IoStatus Truncate(std::string_view name, std::uint64_t size) = 0;
  // The size and stamp of an existing regular file in one step, the stamp as ReadableFile::
  // ModificationStamp gives it for the same file; the errors as OpenForReading gives them.
  virtual IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) = 0;
  virtual IoStatus Remove(std::string_view name) = 0;
  // Renames `from` to `to`, replacing an existing `to` in one atomic step.
  virtual IoStatus Rename(std::string_view from, std::string_view to) = 0;
  // Swaps the files of two existing names in one atomic step: each name then names the other's
  // file. kNotSupported where the file system has no such step.
  virtual IoStatus Exchange(std::string_view first, std::string_view second) = 0;
  // Makes what has been written on the file system that holds the directory `dir` durable, the
  // files' bytes and their names, before it returns. kNotSupported where the system cannot.
  virtual IoStatus SyncFileSystem(std::string_view dir) = 0;
  // SyncFileSystem(dir), made in the background: it makes durable what was written before this
  // call (what is written meanwhile may or may not be), and its Wait gives the result. This layer
  // syncs at once, through SyncFileSystem, and every layer above another keeps that: only the
  // system's own layer syncs in the background.
  virtual std::unique_ptr<PendingWork> StartSyncFileSystem(std::string_view dir);
  // Starts writing what has been written on that file system to the disk, in the background and
  // without waiting for it, so that a later SyncFileSystem has less to wait for. A system without
  // the means does nothing.
  virtual void BeginSyncFileSystem(std::string_view dir) { (void)dir; }
  // Runs `work`, which makes this Env's own file calls, in the background; its Wait gives what
  // `work` returned. Meanwhile the program may make file calls of its own, on other files. This
  // layer runs `work` at once, and every layer above another keeps that: only the system's own
  // layer, whose calls may come from two threads at once, runs it in the background.
  virtual std::unique_ptr<PendingWork> Schedule(std::function<IoStatus()> work);
  // Writes each of `files` as a new file, whole, as WriteWholeFile writes one. Returns the first
  // failure in their order, with `*written` the count of the files before it, each written
  // whole; the failed file does not stay, and each file after it is whole or absent. This layer
  // writes them one after the other through its own calls and stops at a failure, and every
  // layer above another keeps that: only the system's own layer writes several at once.
  virtual IoStatus WriteNewFiles(std::span<const NewFile> files, std::size_t* written);
  virtual IoStatus MakeDirectory(std::string_view name) = 0;
  // The names of the entries of a directory ("" is the current directory), without "." and "..".
  virtual IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) = 0;
  // A value that changes whenever an entry of the directory is created, removed or renamed.
  virtual IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) = 0;
  // Whether files could be made in the directory now ("" is the current directory), asked
  // without writing anything: kAccessDenied when they could not (no permission, a read-only file
  // system, an immutable directory), kPathNotFound when there is no such directory.
  virtual IoStatus CheckDirectoryWritable(std::string_view dir) = 0;
  // Whether the file `name` could be removed now, or replaced by a rename onto its name, asked
  // without changing anything: kNotFound when there is no such file, kAccessDenied where the
  // system would refuse (a directory that takes no changes, an immutable or append-only file, a
  // file of another user in a sticky directory; on Windows a read-only file).
  virtual IoStatus CheckRemovable(std::string_view name) = 0;
  // Whether Create(name) would succeed now, asked without changing anything: an existing regular
  // file of one name must be one that may be written; any other file of the name must be free to
  // go (it would be replaced); a missing one needs a directory that takes new files.
  virtual IoStatus CheckCreatable(std::string_view name) = 0;
  // Gives the file `to` the permission bits of the file `from`, and its owner and group where the
  // process may set them, so that a file put in the place of another keeps what the other let
  // whom do; kNotFound when either is missing. A system without such bits has nothing to give.
  virtual IoStatus CopyPermissions(std::string_view from, std::string_view to) = 0;
  // False for a layer whose CopyPermissions does nothing at all (its files take the bits of the
  // files they replace by other means), so that a layer above may spare itself the work on the
  // names. This layer's does something.
  virtual bool CopiesPermissions() { return true; }

  // Holds the current directory exclusively while `*lock` lives: every other process that asks
  // for it meanwhile gets kInUse. The hold leaves no file behind and ends with the process, however
  // it ends. On a file system that keeps no locks the hold is given and guards nothing.
  virtual IoStatus LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) = 0;

  // Bytes available to the user on the file system of the current directory; -1 when unknown.
  virtual std::int64_t FreeSpaceOfCurrentDirectory() = 0;
  // How many files the process may have open at once; -1 where the system sets no such limit, or
  // it cannot be told. This layer tells none.
  virtual std::int64_t OpenFileLimit() { return -1; }

  virtual Console& GetConsole() = 0;
  virtual IoStatus WriteStandardOutput(std::string_view bytes) = 0;
  // The width in columns of the terminal that standard output goes to; 0 when it goes to none
  // (a file, a pipe), or the width cannot be told. This layer tells none.
  virtual int StandardOutputColumns() { return 0; }
  virtual void SleepForMilliseconds(int milliseconds) = 0;
  // True once the user has pressed the break key (SIGINT).
  virtual bool BreakRequested() = 0;
  [[noreturn]] virtual void Exit(int code) = 0;
  // The value of the process's environment variable `name`; nullopt when it is not set. Every
  // system's layer reads its own environment so; a fake gives the variables a test sets.
  virtual std::optional<std::string> Variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace platform
