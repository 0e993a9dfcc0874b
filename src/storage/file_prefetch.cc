#include "storage/file_prefetch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/path_parts.h"
#include "platform/whole_file_io.h"

namespace storage {

namespace {
constexpr int kWorks = 2;
}  // namespace

FilePrefetch::FilePrefetch(Env& env, std::string_view dir, std::vector<std::string> names,
                           std::uint64_t cap)
    : env_(env), dir_(dir), names_(std::move(names)), cap_(cap) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  names_.shrink_to_fit();
  slots_ = std::make_unique<Slot[]>(names_.size());
  Start();
}

FilePrefetch::~FilePrefetch() {
  stopping_ = true;
  tasks_.clear();
}

void FilePrefetch::Start() {
  tasks_.clear();  // they have ended
  // From the first file a task gave back for want of room.
  if (resume_ < next_) next_ = resume_.load();
  resume_ = kNone;
  for (int i = 0; i < kWorks; ++i) {
    ++running_;
    tasks_.push_back(env_.Schedule([this] { return Work(); }));
  }
}

IoStatus FilePrefetch::Work() {
  while (!stopping_) {
    const std::size_t i = next_++;
    if (i >= names_.size()) break;
    Slot& slot = slots_[i];
    std::uint8_t waiting = kWaiting;
    if (!slot.state.compare_exchange_strong(waiting, kReading)) continue;  // left to the program
    const Outcome outcome = Read(names_[i], slot);
    {
      // Under the lock, so that a Take waiting for this file cannot miss the change.
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.state = outcome == Outcome::kRead     ? kRead
                   : outcome == Outcome::kNoRoom ? kWaiting
                                                 : kLeft;
    }
    read_.notify_all();
    if (outcome == Outcome::kNoRoom) {
      // The file waits for the next start, unless the program comes to it first.
      std::size_t resume = resume_;
      while (i < resume && !resume_.compare_exchange_weak(resume, i)) {
      }
      break;
    }
  }
  --running_;
  return IoStatus::Ok();
}

FilePrefetch::Outcome FilePrefetch::Read(const std::string& name, Slot& slot) {
  std::uint64_t size = 0;
  bool reserved = false;
  bool read = false;
  try {
    std::unique_ptr<ReadableFile> file;
    if (!env_.OpenForReading(platform::JoinedName(dir_, name), &file).ok() ||
        !file->Size(&size).ok() || size > cap_) {
      return Outcome::kLeft;
    }
    // The room is taken before the bytes are, so that no more than the cap ever waits.
    if (waiting_bytes_.fetch_add(size) + size > cap_) {
      waiting_bytes_ -= size;
      return Outcome::kNoRoom;
    }
    reserved = true;
    read = file->ModificationStamp(&slot.stamp).ok() && ReadOpenFile(*file, &slot.bytes, size).ok();
  } catch (const std::bad_alloc&) {
    // Left to the program, which reads the file itself and meets the shortage there.
  }
  if (!read) slot.bytes = std::string();
  // The file may have changed its size since it was asked.
  if (reserved) waiting_bytes_ -= size;
  waiting_bytes_ += slot.bytes.size();
  return read ? Outcome::kRead : Outcome::kLeft;
}

bool FilePrefetch::Take(std::string_view name, std::string* bytes, std::uint64_t* stamp) {
  const std::string_view entry = platform::FinalOf(name);
  const auto found = std::lower_bound(names_.begin(), names_.end(), entry);
  if (found == names_.end() || *found != entry) return false;
  Slot& slot = slots_[static_cast<std::size_t>(found - names_.begin())];
  std::uint8_t state = kWaiting;
  // Not reached yet (or given back for want of room): the program reads it, and the tasks pass
  // it by.
  while (!slot.state.compare_exchange_strong(state, kLeft)) {
    if (state != kReading) break;
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait(lock, [&slot] { return slot.state != kReading; });
    state = kWaiting;
  }
  if (state != kRead) return false;
  *bytes = std::move(slot.bytes);
  *stamp = slot.stamp;
  waiting_bytes_ -= bytes->size();
  slot.state = kLeft;
  if (running_ == 0 && waiting_bytes_ <= cap_ / 2 &&
      std::min<std::size_t>(next_, resume_) < names_.size()) {
    Start();
  }
  return true;
}

}  // namespace storage
