/*
 * Gives layers without concurrency a sequential fallback: the work ends before the call returns,
 * and Wait only hands back its stored status.
 */
#include "platform/env.h"

#include "platform/whole_file_io.h"

namespace platform {

std::unique_ptr<PendingWork> Env::StartSyncFileSystem(std::string_view dir) {
  return std::make_unique<FinishedWork>(SyncFileSystem(dir));
}

std::unique_ptr<PendingWork> Env::StartBeside(std::function<IoStatus()> work) {
  return std::make_unique<FinishedWork>(work());
}

IoStatus Env::WriteNewFiles(std::span<const NewFile> files, std::size_t* written) {
  // The caller's count is the loop index itself, so an early return leaves it at the failed file.
  for (*written = 0; *written < files.size(); ++*written) {
    const IoStatus status = WriteWholeFile(*this, files[*written].name, files[*written].bytes);
    if (!status.ok()) return status;
  }
  return IoStatus::Ok();
}

}  // namespace platform
