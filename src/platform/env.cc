#include "platform/env.h"

namespace platform {

std::unique_ptr<PendingSync> Env::StartSyncFileSystem(std::string_view dir) {
  return std::make_unique<FinishedSync>(SyncFileSystem(dir));
}

}  // namespace platform
