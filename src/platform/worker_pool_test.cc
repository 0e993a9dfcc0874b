#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Many tasks on few threads: each runs once in the background and gives its status back; no
// more threads run them than the pool has.
TEST(WorkerPool, RunsEveryWorkOnItsFewThreads) {
  constexpr std::size_t kThreads = 3;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> ran{0};
  std::vector<std::unique_ptr<PendingWork>> tasks;
  {
    WorkerPool pool(kThreads);
    for (int i = 0; i < 200; ++i) {
      tasks.push_back(pool.Schedule([&, i] {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        ++ran;
        return i % 7 == 0 ? IoStatus::Error(IoError::kDiskFull) : IoStatus::Ok();
      }));
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      EXPECT_EQ(tasks[i]->Wait().code, i % 7 == 0 ? IoError::kDiskFull : IoError::kOk) << i;
    }
  }
  EXPECT_EQ(ran, 200);
  EXPECT_LE(threads.size(), kThreads);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// A work that runs out of memory fails with kNoMemory, and the pool goes on.
TEST(WorkerPool, AShortageIsTheWorksFailure) {
  WorkerPool pool(1);
  const std::unique_ptr<PendingWork> short_of_memory =
      pool.Schedule([]() -> IoStatus { throw std::bad_alloc(); });
  const std::unique_ptr<PendingWork> next = pool.Schedule([] { return IoStatus::Ok(); });
  EXPECT_EQ(short_of_memory->Wait().code, IoError::kNoMemory);
  EXPECT_TRUE(next->Wait().ok());
}

// The pool's end waits for the tasks queued, even those nobody waits for.
TEST(WorkerPool, ItsEndWaitsForEveryWorkGiven) {
  std::atomic<int> ran{0};
  std::vector<std::unique_ptr<PendingWork>> tasks;  // waited for only after the pool's end
  {
    WorkerPool pool(2);
    for (int i = 0; i < 50; ++i) {
      tasks.push_back(pool.Schedule([&ran] {
        std::this_thread::yield();
        ++ran;
        return IoStatus::Ok();
      }));
    }
  }
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace platform
