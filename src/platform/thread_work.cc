#include "platform/thread_work.h"

#include <new>
#include <utility>

namespace platform {

ThreadWork::ThreadWork(std::function<IoStatus()> work,
                       const std::function<bool(ThreadWork& work)>& start,
                       std::function<void()> join)
    : work_(std::move(work)), join_(std::move(join)) {
  running_ = start(*this);
  if (!running_) Run();
}

ThreadWork::~ThreadWork() { (void)Wait(); }

IoStatus ThreadWork::Wait() {
  // The first Wait joins; later ones, the destructor's included, return the stored status.
  if (running_) {
    join_();
    running_ = false;
  }
  return status_;
}

void ThreadWork::Run() {
  // Nothing may leave a thread's body: memory short beside the program is the work's failure,
  // which its Wait hands to whoever ends the program.
  try {
    status_ = work_();
  } catch (const std::bad_alloc&) {
    status_ = IoStatus::Error(IoError::kNoMemory);
  }
}

}  // namespace platform
