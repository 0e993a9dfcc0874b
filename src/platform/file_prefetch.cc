#include "platform/file_prefetch.h"

#include <new>
#include <utility>

#include "platform/whole_file_io.h"

namespace platform {

namespace {
constexpr int kWorks = 2;
}  // namespace

FilePrefetch::FilePrefetch(Env& env, std::vector<std::string> names, std::uint64_t cap)
    : env_(env), names_(names.size()), slots_(std::make_unique<Slot[]>(names.size())), cap_(cap) {
  index_.Reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool added = false;
    std::size_t& slot = index_.Get(names[i], &added);
    if (added) slot = i;
  }
  // A name given twice is read at its first place only.
  for (const auto& entry : index_) names_[entry.value] = &entry.name;
  Start();
}

FilePrefetch::~FilePrefetch() {
  stopping_ = true;
  works_.clear();
}

void FilePrefetch::Start() {
  works_.clear();  // they have ended
  for (int i = 0; i < kWorks; ++i) {
    ++running_;
    works_.push_back(env_.StartBeside([this] { return Work(); }));
  }
}

IoStatus FilePrefetch::Work() {
  while (!stopping_ && waiting_bytes_ <= cap_) {
    const std::size_t i = next_++;
    if (i >= names_.size()) break;
    if (names_[i] == nullptr) continue;
    Slot& slot = slots_[i];
    std::uint8_t waiting = kWaiting;
    if (!slot.state.compare_exchange_strong(waiting, kReading)) continue;  // left to the program
    const bool read = Read(*names_[i], slot);
    {
      // Under the lock, so that a Take waiting for this file cannot miss the change.
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.state = read ? kRead : kLeft;
    }
    read_.notify_all();
  }
  --running_;
  return IoStatus::Ok();
}

bool FilePrefetch::Read(const std::string& name, Slot& slot) {
  std::unique_ptr<ReadableFile> file;
  bool read = false;
  try {
    read = env_.OpenForReading(name, &file).ok() && file->ModificationStamp(&slot.stamp).ok() &&
           ReadOpenFile(*file, &slot.bytes).ok();
  } catch (const std::bad_alloc&) {
    // Left to the program, which reads the file itself and meets the shortage there.
  }
  if (!read) {
    slot.bytes = std::string();
    return false;
  }
  waiting_bytes_ += slot.bytes.size();
  return true;
}

bool FilePrefetch::Take(std::string_view name, std::string* bytes, std::uint64_t* stamp) {
  const std::size_t* i = index_.Find(name);
  if (i == nullptr) return false;
  Slot& slot = slots_[*i];
  std::uint8_t state = kWaiting;
  // Not reached yet: the program reads it, and the works pass it by.
  if (slot.state.compare_exchange_strong(state, kLeft)) return false;
  if (state == kReading) {
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait(lock, [&slot] { return slot.state != kReading; });
    state = slot.state;
  }
  if (state != kRead) return false;
  *bytes = std::move(slot.bytes);
  *stamp = slot.stamp;
  waiting_bytes_ -= bytes->size();
  slot.state = kLeft;
  if (running_ == 0 && waiting_bytes_ <= cap_ / 2 && next_ < names_.size()) Start();
  return true;
}

}  // namespace platform
