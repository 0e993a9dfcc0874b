// Work done beside the program by a thread of a system layer's own.
#pragma once

#include <functional>

#include "platform/env.h"

namespace platform {

// The work of one Env::StartBeside call (or sync), run by a thread that Wait joins.
class ThreadWork : public PendingWork {
 public:
  // `start` starts a thread that calls Run (false when it cannot: the work is then done at
  // once); `join` waits for that thread.
  ThreadWork(std::function<IoStatus()> work, const std::function<bool(ThreadWork& work)>& start,
             std::function<void()> join);
  ~ThreadWork() override;
  ThreadWork(const ThreadWork&) = delete;
  ThreadWork& operator=(const ThreadWork&) = delete;

  IoStatus Wait() override;
  // The thread's body.
  void Run();

 private:
  std::function<IoStatus()> work_;
  std::function<void()> join_;
  bool running_ = false;
  IoStatus status_;
};

}  // namespace platform
