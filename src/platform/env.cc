#include "platform/env.h"

namespace platform {
namespace {

// A sync that was made before it was handed out.
class FinishedSync : public PendingSync {
 public:
  explicit FinishedSync(IoStatus status) : status_(status) {}
  IoStatus Wait() override { return status_; }

 private:
  IoStatus status_;
};

}  // namespace

std::unique_ptr<PendingSync> Env::StartSyncFileSystem(std::string_view dir) {
  return std::make_unique<FinishedSync>(SyncFileSystem(dir));
}

}  // namespace platform
