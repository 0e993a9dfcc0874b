/*
 * Forwards each call defined here to the wrapped target and passes the returned status through
 * Checked, where the decision is made. A status of kTooManyOpenFiles ends the program there and
 * never reaches the caller. Other statuses, success or failure, come back unchanged, so callers
 * still handle a missing file or a refused access themselves. A new call that returns an IoStatus
 * needs the same wrapping here to be guarded.
 */
#include "common/open_limit_env.h"

#include "common/fatal.h"

namespace common {

using platform::IoStatus;

// FatalIoError does not return, so the last line is reached only for other statuses. Its file and
// line defaults are taken at this call, so the message names this place, not the caller's. The
// report uses standard output and Exit, which have no override in this class, so it does not come
// back into Checked.
IoStatus OpenLimitEnv::Checked(IoStatus status) {
  if (status.code == platform::IoError::kTooManyOpenFiles) FatalIoError(*this, status);
  return status;
}

// The out pointer is handed on as it is; after an ordinary failure it holds whatever the target
// left in it.
IoStatus OpenLimitEnv::OpenForReading(std::string_view name,
                                      std::unique_ptr<platform::ReadableFile>* file) {
  return Checked(target().OpenForReading(name, file));
}

IoStatus OpenLimitEnv::Create(std::string_view name,
                              std::unique_ptr<platform::WritableFile>* file) {
  return Checked(target().Create(name, file));
}

IoStatus OpenLimitEnv::OpenForAppending(std::string_view name,
                                        std::unique_ptr<platform::WritableFile>* file) {
  return Checked(target().OpenForAppending(name, file));
}

IoStatus OpenLimitEnv::OpenForWriting(std::string_view name,
                                      std::unique_ptr<platform::WritableFile>* file) {
  return Checked(target().OpenForWriting(name, file));
}

IoStatus OpenLimitEnv::Truncate(std::string_view name, std::uint64_t size) {
  return Checked(target().Truncate(name, size));
}

IoStatus OpenLimitEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  return Checked(target().Stat(name, size, stamp));
}

IoStatus OpenLimitEnv::Remove(std::string_view name) { return Checked(target().Remove(name)); }

IoStatus OpenLimitEnv::Rename(std::string_view from, std::string_view to) {
  return Checked(target().Rename(from, to));
}

IoStatus OpenLimitEnv::Exchange(std::string_view first, std::string_view second) {
  return Checked(target().Exchange(first, second));
}

IoStatus OpenLimitEnv::SyncFileSystem(std::string_view dir) {
  return Checked(target().SyncFileSystem(dir));
}

IoStatus OpenLimitEnv::MakeDirectory(std::string_view name) {
  return Checked(target().MakeDirectory(name));
}

// Listing a directory can itself take a descriptor (opendir on POSIX does), so it can meet the
// limit as an open can.
IoStatus OpenLimitEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  return Checked(target().ListDirectory(dir, names));
}

IoStatus OpenLimitEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  return Checked(target().DirectoryStamp(dir, stamp));
}

IoStatus OpenLimitEnv::CheckDirectoryWritable(std::string_view dir) {
  return Checked(target().CheckDirectoryWritable(dir));
}

IoStatus OpenLimitEnv::CheckRemovable(std::string_view name) {
  return Checked(target().CheckRemovable(name));
}

IoStatus OpenLimitEnv::CopyPermissions(std::string_view from, std::string_view to) {
  return Checked(target().CopyPermissions(from, to));
}

IoStatus OpenLimitEnv::CheckCreatable(std::string_view name) {
  return Checked(target().CheckCreatable(name));
}

IoStatus OpenLimitEnv::LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) {
  return Checked(target().LockCurrentDirectory(lock));
}

}  // namespace common
