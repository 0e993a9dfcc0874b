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
    : env_(env), dir_(dir), cap_(cap) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  starts_.reserve(names.size() + 1);
  for (const std::string& name : names) {
    starts_.push_back(static_cast<std::uint32_t>(names_.size()));
    names_.append(name);
  }
  starts_.push_back(static_cast<std::uint32_t>(names_.size()));
  slots_ = std::make_unique<Slot[]>(count());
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
    ReleaseSpent();
    const std::size_t i = next_++;
    if (i >= count()) break;
    Slot& slot = slots_[i];
    std::uint8_t waiting = kWaiting;
    if (!slot.state.compare_exchange_strong(waiting, kReading)) continue;  // left to the program
    const Outcome outcome = Read(NameAt(i), slot);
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

FilePrefetch::Outcome FilePrefetch::Read(std::string_view name, Slot& slot) {
  std::uint64_t size = 0;
  bool reserved = false;
  bool read = false;
  std::unique_ptr<Fetched> fetched;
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
    fetched = std::make_unique<Fetched>();
    read = file->ModificationStamp(&fetched->stamp).ok() &&
           ReadOpenFile(*file, &fetched->bytes, size).ok();
  } catch (const std::bad_alloc&) {
    // Left to the program, which reads the file itself and meets the shortage there.
  }
  // The file may have changed its size since it was asked.
  if (reserved) waiting_bytes_ -= size;
  if (!read) return Outcome::kLeft;
  waiting_bytes_ += fetched->bytes.size();
  slot.fetched = std::move(fetched);
  return Outcome::kRead;
}

bool FilePrefetch::Take(std::string_view name, std::vector<char>* bytes, std::uint64_t* stamp) {
  const std::string_view entry = platform::FinalOf(name);
  // The first place whose entry is not before `entry`, by halves.
  std::size_t place = 0;
  for (std::size_t rest = count(); rest > 0;) {
    const std::size_t half = rest / 2;
    if (NameAt(place + half) < entry) {
      place += half + 1;
      rest -= half + 1;
    } else {
      rest = half;
    }
  }
  if (place == count() || NameAt(place) != entry) return false;
  Slot& slot = slots_[place];
  std::uint8_t state = kWaiting;
  // Not reached yet (or given back for want of room): the program reads it, and the tasks pass
  // it by.
  while (!slot.state.compare_exchange_strong(state, kLeft)) {
    if (state != kReading) break;
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait(lock, [&slot] { return slot.state != kReading; });
    state = kWaiting;
  }
  if (state == kLeft) return false;
  ++spent_;
  const bool taken = state == kRead;
  if (taken) {
    bytes->assign(slot.fetched->bytes.begin(), slot.fetched->bytes.end());
    *stamp = slot.fetched->stamp;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      spent_fetched_.push_back(std::move(slot.fetched));
    }
    waiting_bytes_ -= bytes->size();
    slot.state = kLeft;
  }
  if (running_ == 0) {
    if (spent_ * 2 >= count()) Compact();
    if (taken && waiting_bytes_ <= cap_ / 2 && std::min<std::size_t>(next_, resume_) < count()) {
      Start();
    }
  }
  return taken;
}

void FilePrefetch::ReleaseSpent() {
  std::vector<std::unique_ptr<Fetched>> spent;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    spent.swap(spent_fetched_);
  }
  // Freed here, outside the lock.
}

void FilePrefetch::Compact() {
  tasks_.clear();  // they have ended
  std::size_t kept = 0;
  std::size_t kept_bytes = 0;
  for (std::size_t i = 0; i < count(); ++i) {
    if (slots_[i].state != kLeft) {
      ++kept;
      kept_bytes += NameAt(i).size();
    }
  }
  std::string names;
  names.reserve(kept_bytes);
  std::vector<std::uint32_t> starts;
  starts.reserve(kept + 1);
  auto slots = std::make_unique<Slot[]>(kept);
  // Where the tasks go on from, and resume, counted in the places kept.
  std::size_t next = kept;
  std::size_t resume = kNone;
  for (std::size_t i = 0, k = 0; i < count(); ++i) {
    if (i == next_) next = k;
    if (i == resume_) resume = k;
    Slot& slot = slots_[i];
    if (slot.state == kLeft) continue;
    starts.push_back(static_cast<std::uint32_t>(names.size()));
    names.append(NameAt(i));
    slots[k].state = slot.state.load();
    slots[k].fetched = std::move(slot.fetched);
    ++k;
  }
  starts.push_back(static_cast<std::uint32_t>(names.size()));
  names_ = std::move(names);
  starts_ = std::move(starts);
  slots_ = std::move(slots);
  next_ = next;
  resume_ = resume;
  spent_ = 0;
}

}  // namespace storage
