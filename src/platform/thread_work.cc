/*
 * Runs one piece of work on a started thread, or inside the constructor when none starts.
 */
#include "platform/thread_work.h"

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

void ThreadWork::Run() { status_ = work_(); }

}  // namespace platform
