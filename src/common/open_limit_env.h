// The run's guard against the limit of open files: a file that cannot be opened because the
// process or the system has too many open is no missing file, and the run must not go on as if
// it were (skip a form, report a memo file missing, a DDA file that cannot be opened).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace common {

// Hands every call on; one that meets the limit (IoError::kTooManyOpenFiles) ends the program
// through the fatal error path, runtime error 4, through this Env.
class OpenLimitEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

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
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override;
  platform::IoStatus SyncFileSystem(std::string_view dir) override;
  platform::IoStatus MakeDirectory(std::string_view name) override;
  platform::IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  platform::IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  platform::IoStatus CheckDirectoryWritable(std::string_view dir) override;
  platform::IoStatus CheckRemovable(std::string_view name) override;
  platform::IoStatus CheckCreatable(std::string_view name) override;
  platform::IoStatus CopyPermissions(std::string_view from, std::string_view to) override;
  platform::IoStatus LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) override;

 private:
  // `status`, unless it is the limit's.
  platform::IoStatus Checked(platform::IoStatus status);
};

}  // namespace common
