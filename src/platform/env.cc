#include "platform/env.h"

#include "platform/whole_file_io.h"

namespace platform {

std::unique_ptr<PendingSync> Env::StartSyncFileSystem(std::string_view dir) {
  return std::make_unique<FinishedSync>(SyncFileSystem(dir));
}

IoStatus Env::WriteNewFiles(std::span<const NewFile> files, std::size_t* written) {
  for (*written = 0; *written < files.size(); ++*written) {
    const IoStatus status = WriteWholeFile(*this, files[*written].name, files[*written].bytes);
    if (!status.ok()) return status;
  }
  return IoStatus::Ok();
}

}  // namespace platform
