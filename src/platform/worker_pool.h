// The threads of a system layer's own that do the background work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace platform {

// A fixed number of threads, started one by one as the work needs them and kept until the pool
// goes, that take the tasks given to them in their order. A task never waits for another
// (src/storage/concurrency.md), so a task queued behind busy threads only waits its turn.
class WorkerPool {
 public:
  // Enough that every task a run has under way at once runs at once: two read-ahead tasks, the
  // batch writer, the swapper, the syncs, four removers and the second writer of new files.
  static constexpr std::size_t kThreads = 12;

  // Each thread calls `setup` first (the system's own settings for a background thread).
  explicit WorkerPool(
      std::size_t threads = kThreads, std::function<void()> setup = [] {})
      : limit_(threads), setup_(std::move(setup)) {}
  // Waits for every task given, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`; Wait on the result waits for it and gives what it returned (kNoMemory for a
  // work that ran out of memory). Where no thread can be started, the work is done at once.
  std::unique_ptr<PendingWork> Schedule(std::function<IoStatus()> work);

 private:
  struct Job;
  class Pending;

  void Serve();

  const std::size_t limit_;
  const std::function<void()> setup_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool ending_ = false;
};

}  // namespace platform
