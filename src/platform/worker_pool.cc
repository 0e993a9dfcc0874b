#include "platform/worker_pool.h"

#include <exception>
#include <new>
#include <utility>

namespace platform {

struct WorkerPool::Job {
  explicit Job(std::function<IoStatus()> body) : work(std::move(body)) {}

  // Nothing may leave a thread's body: memory short in the background is the work's failure,
  // which its Wait hands to whoever ends the program.
  void Run() {
    IoStatus result;
    try {
      result = work();
    } catch (const std::bad_alloc&) {
      result = IoStatus::Error(IoError::kNoMemory);
    }
    work = nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    status = result;
    done = true;
    finished.notify_all();
  }

  std::function<IoStatus()> work;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  IoStatus status;
};

class WorkerPool::Pending : public PendingWork {
 public:
  explicit Pending(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  ~Pending() override { (void)Wait(); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  IoStatus Wait() override {
    std::unique_lock<std::mutex> lock(job_->mutex);
    job_->finished.wait(lock, [this] { return job_->done; });
    return job_->status;
  }

 private:
  std::shared_ptr<Job> job_;
};

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::unique_ptr<PendingWork> WorkerPool::Schedule(std::function<IoStatus()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    // A thread more while every thread is busy, up to the limit.
    if (idle_ < jobs_.size() && threads_.size() < limit_) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::exception&) {
        // No thread to be had: a thread at work takes the job in its turn, or, with none, the
        // program does it now.
        if (threads_.empty()) {
          jobs_.pop_back();
          lock.unlock();
          job->Run();
          return std::make_unique<Pending>(std::move(job));
        }
      }
    }
  }
  queued_.notify_one();
  return std::make_unique<Pending>(std::move(job));
}

void WorkerPool::Serve() {
  setup_();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_;
    queued_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // ending, and nothing left to do
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job->Run();
    lock.lock();
  }
}

}  // namespace platform
