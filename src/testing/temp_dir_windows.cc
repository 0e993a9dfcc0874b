// The parts of the temporary directories that only a POSIX system has, as Windows lacks them.
#include "testing/temp_dir.h"

namespace testsupport {

TmpfsMount::TmpfsMount(const std::string& dir, std::size_t) : dir_(dir) {
  error_ = "Windows has no tmpfs";
}

TmpfsMount::~TmpfsMount() = default;

bool TmpfsMount::Remount(std::size_t, bool) { return false; }

std::string DenyReading(const std::string&) {
  return "Windows has no permission bits that deny reading to a file's owner";
}

ImmutableFile::ImmutableFile(const std::string& path) : path_(path) {
  error_ = "the immutable flag is set on Linux only";
}

ImmutableFile::~ImmutableFile() = default;

}  // namespace testsupport
