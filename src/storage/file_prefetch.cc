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
  std::size_t length = 0;
  for (const std::string& name : names) length += name.size();
  names_.reserve(length);
  starts_.reserve(names.size() + 1);
  for (const std::string& name : names) {
    starts_.push_back(static_cast<std::uint32_t>(names_.size()));
    names_.append(name);
  }
  starts_.push_back(static_cast<std::uint32_t>(names_.size()));
  states_ = std::make_unique<PlaceState[]>(count());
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
    PlaceState& state = states_[i];
    std::uint8_t waiting = kWaiting;
    if (!state.compare_exchange_strong(waiting, kReading)) continue;  // left to the program
    const Outcome outcome = Read(i);
    {
      // Under the lock, so that a Take waiting for this file cannot miss the change.
      const std::lock_guard<std::mutex> lock(mutex_);
      state = outcome == Outcome::kRead ? kRead : outcome == Outcome::kNoRoom ? kWaiting : kLeft;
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

FilePrefetch::Outcome FilePrefetch::Read(std::size_t i) {
  std::uint64_t size = 0;
  bool reserved = false;
  bool stored = false;
  std::size_t stored_size = 0;
  Fetched fetched;
  try {
    std::unique_ptr<ReadableFile> file;
    if (!env_.OpenForReading(platform::JoinedName(dir_, NameAt(i)), &file).ok() ||
        !file->Size(&size).ok() || size > cap_) {
      return Outcome::kLeft;
    }
    // The room is taken before the bytes are, so that no more than the cap ever waits.
    if (waiting_bytes_.fetch_add(size) + size > cap_) {
      waiting_bytes_ -= size;
      return Outcome::kNoRoom;
    }
    reserved = true;
    if (file->ModificationStamp(&fetched.stamp).ok() &&
        ReadOpenFile(*file, &fetched.bytes, size).ok()) {
      stored_size = fetched.bytes.size();
      const std::lock_guard<std::mutex> lock(mutex_);
      fetched_.emplace(i, std::move(fetched));
      stored = true;
    }
  } catch (const std::bad_alloc&) {
    // Left to the program, which reads the file itself and meets the shortage there.
  }
  // The file may have changed its size since it was asked.
  if (reserved) waiting_bytes_ -= size;
  if (!stored) return Outcome::kLeft;
  waiting_bytes_ += stored_size;
  return Outcome::kRead;
}

bool FilePrefetch::Take(std::string_view name, FileBytes* bytes, std::uint64_t* stamp) {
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
  PlaceState& at = states_[place];
  std::uint8_t state = kWaiting;
  // Not reached yet (or given back for want of room): the program reads it, and the tasks pass
  // it by.
  while (!at.compare_exchange_strong(state, kLeft)) {
    if (state != kReading) break;
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait(lock, [&at] { return at != kReading; });
    state = kWaiting;
  }
  if (state == kLeft) return false;
  ++spent_;
  const bool taken = state == kRead;
  if (taken) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      FetchedByPlace::node_type fetched = fetched_.extract(place);
      const Fetched& read = fetched.mapped();
      *bytes = FileBytes(read.bytes);
      *stamp = read.stamp;
      spent_fetched_.push_back(std::move(fetched));
    }
    waiting_bytes_ -= bytes->size();
    at = kLeft;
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
  std::vector<FetchedByPlace::node_type> spent;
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
    if (states_[i] != kLeft) {
      ++kept;
      kept_bytes += NameAt(i).size();
    }
  }
  std::string names;
  names.reserve(kept_bytes);
  std::vector<std::uint32_t> starts;
  starts.reserve(kept + 1);
  auto states = std::make_unique<PlaceState[]>(kept);
  FetchedByPlace fetched;
  // Where the tasks go on from, and resume, counted in the places kept.
  std::size_t next = kept;
  std::size_t resume = kNone;
  for (std::size_t i = 0, k = 0; i < count(); ++i) {
    if (i == next_) next = k;
    if (i == resume_) resume = k;
    const std::uint8_t state = states_[i];
    if (state == kLeft) continue;
    starts.push_back(static_cast<std::uint32_t>(names.size()));
    names.append(NameAt(i));
    states[k] = state;
    if (state == kRead) {
      FetchedByPlace::node_type read = fetched_.extract(i);
      read.key() = k;
      fetched.insert(std::move(read));
    }
    ++k;
  }
  starts.push_back(static_cast<std::uint32_t>(names.size()));
  names_ = std::move(names);
  starts_ = std::move(starts);
  states_ = std::move(states);
  fetched_ = std::move(fetched);
  next_ = next;
  resume_ = resume;
  spent_ = 0;
}

}  // namespace storage
