// A fresh directory on the real file system for tests that need one, and a scope that works in it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// Makes a new, empty directory under $TMPDIR (or the system's temporary directory) and removes
// it with everything in it when destroyed. Ends the test program when no directory can be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes `dir` the current directory for the lifetime of the object and then restores the one
// before. Ends the test program when either change fails.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& dir);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string previous_;
};

// True when the file system that holds the directory `dir` keeps names that differ only in case
// apart (POSIX file systems do, Windows' do not). Leaves nothing behind in `dir`.
bool TellsCaseApart(const std::string& dir);

// Writes `bytes` as the file `name` ("/" separated) below `dir`, making its directories.
void PutFileBelow(const std::string& dir, const std::string& name, std::string_view bytes);
// The bytes of the file `name` below `dir`; nullopt when it cannot be read.
std::optional<std::string> ReadFileBelow(const std::string& dir, const std::string& name);

// Takes every permission on the file at `path` away, so that even its owner cannot read it.
// Empty when done; otherwise why the system cannot (the superuser reads all; Windows has no such
// permission bits). Ends the test program when the system refuses the change.
std::string DenyReading(const std::string& path);

// A tmpfs file system of its own on `dir`, for tests that need a disk that fills up or one that
// cannot be written; only the superuser can mount one, and Windows has none. Unmounted when
// destroyed.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // Empty when mounted; otherwise why it is not.
  const std::string& error() const { return error_; }
  // Mounts it again with this size, read-only or not; false when that fails.
  bool Remount(std::size_t bytes, bool read_only);

 private:
  std::string dir_;
  std::string error_;
};

// Makes a file (or directory) immutable for the lifetime of the object, so that not even the
// superuser can change, erase or replace it; only the superuser can do this, on a file system
// that keeps the flag (ext4, tmpfs). The flag is cleared again when destroyed.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  // Empty when the file is immutable; otherwise why it is not.
  const std::string& error() const { return error_; }

 private:
  bool Set(bool immutable);

  std::string path_;
  std::string error_;
};

}  // namespace testsupport
