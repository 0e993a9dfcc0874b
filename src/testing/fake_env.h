// An Env that keeps its files in memory and records what the program does with them, so tests
// can set up a data directory in a few lines and check every file operation, console write and
// pause afterwards. Single-threaded; nothing touches the real file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace testsupport {

// The file tree is case-sensitive, with "/" separators. Directories are explicit: only "" (the
// current directory) exists at the start, and MakeDirectory adds others. A file opened for
// reading sees its bytes as they are at each read, so a change made while it is open is seen
// (as on POSIX); a file removed or replaced by a rename while open keeps its old bytes for the
// readers that hold it. Files and handles must not outlive the FakeEnv.
class FakeEnv : public platform::Env {
 public:
  enum class OpKind {
    kOpenForReading,
    kCreate,
    kOpenForAppending,
    kOpenForWriting,
    kTruncate,  // detail is the new size in decimal
    kStat,
    kRemove,
    kRename,
    kExchange,        // detail is the second name
    kSyncFileSystem,  // name: the directory
    kMakeDirectory,
    kListDirectory,
    kDirectoryStamp,
    kCheckDirectoryWritable,
    kCheckRemovable,
    kCheckCreatable,
    kCopyPermissions,  // detail is the file given the bits
    kLockDirectory,    // LockCurrentDirectory; name ""
    kReadAt,           // name: the name the file was opened under; detail: the offset in decimal
    kAppend,           // detail is the bytes appended
    kClose,            // WritableFile::Close
    kConsoleWrite,     // detail is the bytes written
    kStandardOutput,   // detail is the bytes written
    kSleep,            // detail is the milliseconds in decimal
  };

  // One call, failed or not, in the order the calls were made.
  struct Operation {
    OpKind kind;
    std::string name;    // the file or directory, "" for console, output and sleep
    std::string detail;  // rename: the new name; see OpKind for the others
    platform::IoError result = platform::IoError::kOk;

    bool operator==(const Operation&) const = default;
  };

  static constexpr std::int64_t kDefaultFreeSpace = std::int64_t{1} << 40;

  FakeEnv();
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;
  ~FakeEnv() override;

  // platform::Env. The errors: a missing file kNotFound; a missing directory on the way
  // kPathNotFound; a name that is a directory, a name made read-only (SetReadOnly) for Create,
  // OpenForAppending, OpenForWriting, Truncate, Remove and as the target of Rename, and
  // MakeDirectory of an existing name kAccessDenied; so are a new name, a Remove and a Rename in a
  // directory made read-only. Truncate beyond the end extends the file with zero bytes.
  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override;
  platform::IoStatus Create(std::string_view name,
                            std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForAppending(std::string_view name,
                                      std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForWriting(std::string_view name,
                                    std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  platform::IoStatus Stat(std::string_view name, std::uint64_t* size,
                          std::uint64_t* stamp) override;
  platform::IoStatus Remove(std::string_view name) override;
  platform::IoStatus Rename(std::string_view from, std::string_view to) override;
  // Refused (kAccessDenied) as a rename onto either name would be; kNotSupported after
  // SetExchangeSupported(false).
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override;
  // Keeps nothing but the record: the files are as durable as they will ever be.
  platform::IoStatus SyncFileSystem(std::string_view dir) override;
  platform::IoStatus MakeDirectory(std::string_view name) override;
  platform::IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  platform::IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  // kAccessDenied for a directory made read-only (SetReadOnly); what is written in it is not
  // judged by that.
  platform::IoStatus CheckDirectoryWritable(std::string_view dir) override;
  // Refused as Remove would refuse it.
  platform::IoStatus CheckRemovable(std::string_view name) override;
  // Refused as Create would refuse it.
  platform::IoStatus CheckCreatable(std::string_view name) override;
  // The files keep no bits: only the record, and kNotFound for a missing one.
  platform::IoStatus CopyPermissions(std::string_view from, std::string_view to) override;
  // kInUse while a lock it gave lives, or while the directory is held elsewhere
  // (SetHeldElsewhere).
  platform::IoStatus LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) override;
  std::int64_t FreeSpaceOfCurrentDirectory() override { return free_space_; }
  // -1 unless SetOpenFileLimit said otherwise; nothing here is refused for it.
  std::int64_t OpenFileLimit() override { return open_file_limit_; }
  // 0 (no terminal) unless SetStandardOutputColumns said otherwise.
  int StandardOutputColumns() override { return standard_output_columns_; }
  platform::Console& GetConsole() override;
  platform::IoStatus WriteStandardOutput(std::string_view bytes) override;
  // Records the pause and returns at once.
  void SleepForMilliseconds(int milliseconds) override;
  bool BreakRequested() override { return break_requested_; }
  // Flushes the C streams, writes the console text and the standard output collected so far, in
  // the order they were written, to the process's real standard error (so a death test can
  // match them), and ends the process with `code` through _Exit.
  [[noreturn]] void Exit(int code) override;
  std::optional<std::string> Variable(std::string_view name) override;

  // Setting up and inspecting; none of these is recorded or counted.

  // Puts a file with these bytes in place, replacing one of that name; makes the directories on
  // the way as needed.
  void WriteFile(std::string_view name, std::string_view bytes);
  // The bytes of the file; nullopt when there is no such file.
  std::optional<std::string> ReadFile(std::string_view name) const;
  bool Exists(std::string_view name) const;  // a file of that name
  bool DirectoryExists(std::string_view name) const { return IsDirectory(name); }
  // The names of all files, sorted, with their directories ("DDA/00000001.DDA").
  std::vector<std::string> FileNames() const;

  void SetFreeSpace(std::int64_t bytes) { free_space_ = bytes; }
  void SetOpenFileLimit(std::int64_t files) { open_file_limit_ = files; }
  void SetStandardOutputColumns(int columns) { standard_output_columns_ = columns; }
  void SetTerminal(bool terminal);  // false at the start
  void SetReadOnly(std::string_view name);
  // As a file system without the atomic swap of two names.
  void SetExchangeSupported(bool supported) { exchange_supported_ = supported; }
  // As if another process held the current directory.
  void SetHeldElsewhere(bool held) { held_elsewhere_ = held; }
  // True while a lock it gave lives.
  bool DirectoryLocked() const { return directory_locked_; }
  // From now on every console write fails with `error` (kOk writes again).
  void SetConsoleError(platform::IoError error);
  // From now on every write to standard output fails with `error` (kOk writes again), as to a
  // full disk or a closed pipe.
  void SetStandardOutputError(platform::IoError error) { standard_output_error_ = error; }
  void RequestBreak() { break_requested_ = true; }
  // Sets the environment variable that Variable gives.
  void SetVariable(std::string_view name, std::string_view value);

  // Every console write as one string, and all of them joined.
  const std::vector<std::string>& ConsoleWrites() const;
  std::string ConsoleText() const;
  const std::string& StandardOutput() const { return standard_output_; }
  const std::vector<int>& Sleeps() const { return sleeps_; }
  const std::vector<Operation>& Operations() const { return operations_; }
  // Calls of OpenForReading with this name, and ReadAt calls on files opened under it.
  int OpenCount(std::string_view name) const;
  int ReadCount(std::string_view name) const;

 private:
  struct Node;
  class FakeReadableFile;
  class FakeWritableFile;
  class FakeConsole;
  class FakeDirectoryLock;

  platform::IoStatus Record(OpKind kind, std::string_view name, std::string_view detail,
                            platform::IoStatus status);
  // The error of an operation on the file `name`: kPathNotFound when its directory is missing,
  // kAccessDenied when it is a directory or `writing` to a read-only name, kNotFound when it
  // `must_exist` and does not.
  platform::IoError CheckEntry(std::string_view name, bool writing, bool must_exist) const;
  // kAccessDenied when the directory of `name` is read-only, so that no entry of it can be made,
  // removed or renamed.
  platform::IoError CheckDirectoryChange(std::string_view name) const;
  // The error of removing the file `name`.
  platform::IoError CheckRemoval(std::string_view name) const;
  bool IsDirectory(std::string_view name) const;
  void Touch(Node& node);
  void TouchDirectoryOf(std::string_view name);

  std::map<std::string, std::shared_ptr<Node>, std::less<>> files_;
  std::map<std::string, std::uint64_t, std::less<>> directories_;  // name -> stamp
  std::set<std::string, std::less<>> read_only_;
  std::map<std::string, int, std::less<>> open_counts_;
  std::map<std::string, int, std::less<>> read_counts_;
  std::unique_ptr<FakeConsole> console_;
  std::string standard_output_;
  platform::IoError standard_output_error_ = platform::IoError::kOk;
  int standard_output_columns_ = 0;
  std::vector<int> sleeps_;
  std::vector<Operation> operations_;
  std::int64_t free_space_ = kDefaultFreeSpace;
  std::int64_t open_file_limit_ = -1;
  std::uint64_t next_stamp_ = 0;
  bool break_requested_ = false;
  bool held_elsewhere_ = false;
  bool exchange_supported_ = true;
  bool directory_locked_ = false;
  std::map<std::string, std::string, std::less<>> variables_;
};

const char* OpKindName(FakeEnv::OpKind kind);
// Lets GoogleTest print operations in failure messages.
void PrintTo(const FakeEnv::Operation& op, std::ostream* os);

}  // namespace testsupport
