// The parts of the temporary directories that only a POSIX system has: tmpfs mounts, permission
// bits and the immutable flag.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/temp_dir.h"

namespace testsupport {

// A non-empty error_ is also the record that nothing is mounted, which the destructor and Remount
// go by.
TmpfsMount::TmpfsMount(const std::string& dir, std::size_t bytes) : dir_(dir) {
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = std::strerror(errno);
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH takes the mount off at once even while something still uses it, where a plain
  // unmount would be refused as busy.
  if (error_.empty()) umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::Remount(std::size_t bytes, bool read_only) {
  const std::string options = "size=" + std::to_string(bytes);
  // MS_REMOUNT changes the mount in place, so its files stay.
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  return error_.empty() && mount("tmpfs", dir_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

std::string DenyReading(const std::string& path) {
  // Tested before the chmod, so the file keeps its permissions when the reason is returned.
  if (geteuid() == 0) return "permissions do not bind the superuser";
  if (chmod(path.c_str(), 0) != 0) {
    std::fprintf(stderr, "cannot take the permissions of %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  return "";
}

ImmutableFile::ImmutableFile(const std::string& path) : path_(path) {
  if (!Set(true)) error_ = std::strerror(errno);
}

ImmutableFile::~ImmutableFile() {
  if (error_.empty()) Set(false);
}

bool ImmutableFile::Set(bool immutable) {
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only this one bit changes; the file's other flags are written back as read.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // close may overwrite errno, which the constructor turns into error_ after Set returns.
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

}  // namespace testsupport
