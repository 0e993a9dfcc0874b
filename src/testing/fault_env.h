// An Env that passes every call to another Env and can make chosen file operations fail, or cut
// the power at one of them, so tests can walk a run through every failure point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace testsupport {

// The counted file operations are numbered 1, 2, 3 ... in the order they happen, across all
// kinds: OpenForReading, Create, OpenForAppending, OpenForWriting, Truncate, Remove, Rename,
// Exchange, SyncFileSystem, LockCurrentDirectory, and the ReadAt, Append and Close calls on the
// files those opens give. Other calls (directories, sizes, stamps and Stat, console, output,
// pauses) are not counted and pass through; callers take a failed Stat as a file that could not be
// checked, so its faults show through the opens. A failed operation does not reach the target: an
// open gives no file, a read delivers nothing, a write writes nothing. Files must not outlive the
// FaultEnv.
class FaultEnv : public platform::EnvWrapper {
 public:
  enum class OpKind {
    kOpenForReading,
    kCreate,
    kOpenForAppending,
    kOpenForWriting,
    kTruncate,
    kRemove,
    kRename,
    kExchange,
    kSyncFileSystem,
    kLockDirectory,
    kReadAt,
    kAppend,
    kClose,
  };

  // The exit code of a run ended by PowerCutAt.
  static constexpr int kPowerCutExitCode = 250;

  explicit FaultEnv(platform::Env& target) : EnvWrapper(target) {}

  // Operation n fails with `error`; when `persistent`, every later counted operation fails too.
  void FailAt(int n, platform::IoError error, bool persistent);
  // The nth operation of `kind` fails with `error`; when `persistent`, every later one of that
  // kind fails too.
  void FailKind(OpKind kind, int nth, platform::IoError error, bool persistent);
  // Operation n and everything after it never reach the target: at operation n the program is
  // ended through Exit(kPowerCutExitCode), as if the machine had stopped.
  void PowerCutAt(int n);
  // The same cut for tests that look at the target afterwards in the same process: from
  // operation n on, file operations and MakeDirectory report success without reaching the
  // target (an open gives a file that reads as empty and swallows what is written), so the run
  // goes on undisturbed while the target keeps what it held at the cut.
  void PowerCutSilently(int n);

  // The counted operations so far.
  int Operations() const { return operations_; }
  // The operations that failed or were cut off by the rules above.
  int Injected() const { return injected_; }

  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override;
  platform::IoStatus Create(std::string_view name,
                            std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForAppending(std::string_view name,
                                      std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForWriting(std::string_view name,
                                    std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  platform::IoStatus Remove(std::string_view name) override;
  platform::IoStatus Rename(std::string_view from, std::string_view to) override;
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override;
  platform::IoStatus SyncFileSystem(std::string_view dir) override;
  platform::IoStatus MakeDirectory(std::string_view name) override;
  // After a silent power cut the lock given holds nothing.
  platform::IoStatus LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) override;

 private:
  class FaultReadableFile;
  class FaultWritableFile;

  struct Rule {
    bool by_kind;
    OpKind kind;
    int nth;  // of all operations, or of those of `kind`
    platform::IoError error;
    bool persistent;
  };

  // Counts one operation of `kind`; true when it is to reach the target, else `*status` is what
  // the operation reports instead.
  bool Admit(OpKind kind, platform::IoStatus* status);
  // One of the opens: counted, then passed on or refused.
  template <typename File, typename Target, typename OpenTarget>
  platform::IoStatus Open(OpKind kind, std::unique_ptr<Target>* file, OpenTarget open_target);
  bool PowerIsCut() const { return cut_at_ > 0 && operations_ >= cut_at_; }

  std::vector<Rule> rules_;
  std::vector<int> kind_counts_ = std::vector<int>(static_cast<std::size_t>(OpKind::kClose) + 1);
  int operations_ = 0;
  int injected_ = 0;
  int cut_at_ = 0;
  bool cut_exits_ = false;
};

}  // namespace testsupport
