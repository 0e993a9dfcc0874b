#include "platform/env.h"

namespace platform {

std::unique_ptr<PendingWork> Env::StartSyncFileSystem(std::string_view dir) {
  return std::make_unique<FinishedWork>(SyncFileSystem(dir));
}

std::unique_ptr<PendingWork> Env::Schedule(std::function<IoStatus()> work) {
  return std::make_unique<FinishedWork>(work());
}

}  // namespace platform
