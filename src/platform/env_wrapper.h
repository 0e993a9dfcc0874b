// An Env that hands every call to another Env. Doubles derive from it and override only the calls
// they change.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace platform {

// Each override passes its arguments unchanged to the same method of the target and returns the
// target's answer as it came, so nothing is kept here but the reference. A double changes one call
// by overriding it and can still reach the target's version through target(). The overrides do not
// lean on one another: changing one leaves the others going straight to the target. Calls the
// target makes to itself do not come back through the wrapper. Schedule and WriteNewFiles have no
// override here, so Env's own versions run unless a double supplies others.
class EnvWrapper : public Env {
 public:
  // `target` must outlive the wrapper.
  explicit EnvWrapper(Env& target) : target_(target) {}

  // Calls made on the result pass by whatever a double overrides. The reference is not const even
  // when the wrapper is.
  Env& target() const { return target_; }

  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override {
    return target_.OpenForReading(name, file);
  }
  // The target fills `file` itself, so later appends and the close go to its object directly; a
  // double that must see them has to wrap the file it gets back.
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    return target_.Create(name, file);
  }
  IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    return target_.OpenForAppending(name, file);
  }
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override {
    return target_.OpenForWriting(name, file);
  }
  IoStatus Truncate(std::string_view name, std::uint64_t size) override {
    return target_.Truncate(name, size);
  }
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) override {
    return target_.Stat(name, size, stamp);
  }
  IoStatus Remove(std::string_view name) override { return target_.Remove(name); }
  IoStatus Rename(std::string_view from, std::string_view to) override {
    return target_.Rename(from, to);
  }
  IoStatus Exchange(std::string_view first, std::string_view second) override {
    return target_.Exchange(first, second);
  }
  IoStatus SyncFileSystem(std::string_view dir) override { return target_.SyncFileSystem(dir); }
  // Gives back no status, and goes to the target even when a double overrides SyncFileSystem
  // alone.
  void BeginSyncFileSystem(std::string_view dir) override { target_.BeginSyncFileSystem(dir); }
  IoStatus MakeDirectory(std::string_view name) override { return target_.MakeDirectory(name); }
  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override {
    return target_.ListDirectory(dir, names);
  }
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override {
    return target_.DirectoryStamp(dir, stamp);
  }
  IoStatus CheckDirectoryWritable(std::string_view dir) override {
    return target_.CheckDirectoryWritable(dir);
  }
  // The target answers from its own state: a double that makes Remove fail must override this too
  // if the two are to agree.
  IoStatus CheckRemovable(std::string_view name) override { return target_.CheckRemovable(name); }
  IoStatus CheckCreatable(std::string_view name) override { return target_.CheckCreatable(name); }
  IoStatus CopyPermissions(std::string_view from, std::string_view to) override {
    return target_.CopyPermissions(from, to);
  }
  bool CopiesPermissions() override { return target_.CopiesPermissions(); }

  IoStatus LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) override {
    return target_.LockCurrentDirectory(lock);
  }

  std::int64_t FreeSpaceOfCurrentDirectory() override {
    return target_.FreeSpaceOfCurrentDirectory();
  }
  std::int64_t OpenFileLimit() override { return target_.OpenFileLimit(); }

  Console& GetConsole() override { return target_.GetConsole(); }
  IoStatus WriteStandardOutput(std::string_view bytes) override {
    return target_.WriteStandardOutput(bytes);
  }
  int StandardOutputColumns() override { return target_.StandardOutputColumns(); }
  // The pause heeds the target's break key, not a double's BreakRequested.
  void SleepForMilliseconds(int milliseconds) override {
    target_.SleepForMilliseconds(milliseconds);
  }
  bool BreakRequested() override { return target_.BreakRequested(); }
  std::optional<std::string> Variable(std::string_view name) override {
    return target_.Variable(name);
  }
  [[noreturn]] void Exit(int code) override {
    target_.Exit(code);
    std::abort();  // the compiler cannot see through the virtual call that it never returns
  }

 private:
  Env& target_;
};

}  // namespace platform
