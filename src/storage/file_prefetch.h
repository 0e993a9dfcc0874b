// Reading many files in the background, before it asks for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "storage/file_bytes.h"
#include "storage/seam_names.h"

namespace storage {

// A run reads each of its DDA files once, at a record of its own, and each read is an open, a
// read and a close that the program waits for. Here two tasks in the background
// (Env::Schedule) read the files given, in the order given; the program takes a file's bytes
// when it comes to read it, or reads it itself when the tasks have not come to it yet (it is
// then left to the program). A work that meets a file it cannot read leaves that file to the
// program too, which meets the failure itself.
//
// A file taken shows its bytes as they stood when the work read them: the caller takes a file
// only while nothing can have changed it since it was given. No more than `cap` bytes ever wait
// untaken: a file larger is left to the program, and the tasks end when the next file does not
// fit; the program starts them again, from that file on, when half of the cap is taken. The
// bytes read ahead are allocated by the tasks, which also free them once the program has taken a
// copy: the allocator keeps a thread's memory for that thread, and memory the program freed of
// them would end up holding the program's own blocks among the tasks', which the tasks could not
// use again. Once half of the files are spent (taken, or left to the program), the
// prefetch lets their names and places go at the next Take that finds the tasks ended.
class FilePrefetch {
 public:
  // Reads the entries `names` of the directory `dir`, each once, in byte order: files made one
  // after the other lie together on disk, and their names mostly follow. `env` must outlive the
  // prefetch.
  FilePrefetch(Env& env, std::string_view dir, std::vector<std::string> names, std::uint64_t cap);
  // Stops the tasks and waits for them.
  ~FilePrefetch();
  FilePrefetch(const FilePrefetch&) = delete;
  FilePrefetch& operator=(const FilePrefetch&) = delete;

  // The bytes and the stamp of the file `name` (of the directory) as read in the background;
  // false when it was not given, was taken already, could not be read, or has not been read yet
  // (it is not read in the background from now on).
  bool Take(std::string_view name, FileBytes* bytes, std::uint64_t* stamp);

 private:
  enum State : std::uint8_t { kWaiting, kReading, kRead, kLeft };
  enum class Outcome { kRead, kLeft, kNoRoom };
  static constexpr std::size_t kNone = SIZE_MAX;
  // A file read, until the program takes it.
  struct Fetched {
    std::string bytes;
    std::uint64_t stamp = 0;
  };
  // Few files wait at any time, out of tens of thousands: a place keeps only its state, a byte,
  // and the files read lie apart, by place.
  using PlaceState = std::atomic<std::uint8_t>;
  using FetchedByPlace = std::unordered_map<std::size_t, Fetched>;

  // Starts the tasks, from the next file on.
  void Start();
  // Drops the files spent, while no task runs.
  void Compact();
  // Frees the bytes the program has taken copies of, on a task's thread.
  void ReleaseSpent();
  IoStatus Work();
  // Reads the file of place `i` whole, for fetched_: kLeft when it cannot be read or is larger
  // than the cap, kNoRoom when it does not fit beside the bytes waiting.
  Outcome Read(std::size_t i);
  // The entry of place `i` in byte order.
  std::string_view NameAt(std::size_t i) const {
    return std::string_view(names_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  std::size_t count() const { return starts_.size() - 1; }

  Env& env_;
  std::string dir_;
  // The entries, in byte order, each once, one after another (entry i begins at starts_[i]):
  // found by a binary search, which needs no index beside them.
  std::string names_;
  std::vector<std::uint32_t> starts_;
  std::unique_ptr<PlaceState[]> states_;
  std::size_t spent_ = 0;  // places the program has spent since the last Compact
  std::uint64_t cap_;
  std::atomic<std::size_t> next_{0};
  // The first file given back for want of room since the tasks last started.
  std::atomic<std::size_t> resume_{kNone};
  std::atomic<std::uint64_t> waiting_bytes_{0};
  std::atomic<int> running_{0};  // tasks that have not ended
  std::atomic<bool> stopping_{false};
  // For a Take that waits for a file being read, for fetched_ and for spent_fetched_.
  std::mutex mutex_;
  std::condition_variable read_;
  FetchedByPlace fetched_;  // the files read, while kRead
  // Taken, for a task to free: the tasks allocated them.
  std::vector<FetchedByPlace::node_type> spent_fetched_;
  // Last, so that they end before the rest goes.
  std::vector<std::unique_ptr<PendingWork>> tasks_;
};

}  // namespace storage
