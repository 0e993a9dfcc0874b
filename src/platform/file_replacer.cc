#include "platform/file_replacer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "platform/path_parts.h"

namespace platform {

FileReplacer::FileReplacer(Env& env, Options options) : env_(env), options_(std::move(options)) {}

std::string FileReplacer::FreeTempName(std::string_view name) const {
  std::string temp = options_.temp_name(name);
  while (temp == name || own_.contains(temp) || options_.taken(temp)) temp += '$';
  return temp;
}

void FileReplacer::Drop(const std::string& temp) {
  (void)env_.Remove(temp);
  own_.erase(temp);
}

IoStatus FileReplacer::Replace(std::string_view name, std::string_view bytes) {
  std::string temp;
  std::optional<std::uint64_t> reused_size;
  // Without the swap there is no sync either, and an old file overwritten in place could reach
  // the disk after the rename that puts it under the name.
  const auto spares = spares_.find(ParentOf(name));
  if (can_swap_ && spares != spares_.end() && !spares->second.empty()) {
    auto spare = spares->second.upper_bound(bytes.size());
    if (spare != spares->second.begin()) --spare;
    reused_size = spare->first;
    temp = std::move(spare->second);
    spares->second.erase(spare);
  } else {
    temp = FreeTempName(name);
    own_.insert(temp);
  }
  const IoStatus written = WriteWholeFile(env_, temp, bytes, reused_size);
  if (!written.ok()) {
    own_.erase(temp);
    return written;
  }
  // The old file's size, asked now, tells which new bytes it can take later without a cut.
  std::uint64_t old_size = kUnknownSize;
  std::uint64_t stamp = 0;
  if (!env_.Stat(name, &old_size, &stamp).ok()) old_size = kUnknownSize;
  pending_.push_back(Pending{std::move(temp), std::string(name), old_size});
  return pending_.size() >= options_.batch ? Advance() : IoStatus::Ok();
}

IoStatus FileReplacer::PutInPlace(const Pending& file, bool swap) {
  IoStatus status =
      swap ? env_.Exchange(file.temp, file.name) : IoStatus::Error(IoError::kNotSupported);
  const bool swapped = status.ok();
  if (swap && status.code == IoError::kNotSupported) can_swap_ = false;
  // A name with no file on disk any more (the program removed it meanwhile) is made anew, as a
  // rename makes it.
  if (status.code == IoError::kNotSupported || status.code == IoError::kNotFound) {
    status = env_.Rename(file.temp, file.name);
  }
  if (status.code == IoError::kAccessDenied) {
    options_.on_refused(file.name);
    Drop(file.temp);
    return IoStatus::Ok();
  }
  if (!status.ok()) return status;
  if (swapped) {
    cooling_.push_back(Held{file.temp, file.old_size});
  } else {
    own_.erase(file.temp);
  }
  return status;
}

IoStatus FileReplacer::ReplaceAlone(std::string_view name, std::string_view bytes) {
  const Pending file{FreeTempName(name), std::string(name)};
  own_.insert(file.temp);
  IoStatus status = WriteWholeFile(env_, file.temp, bytes);
  if (status.ok()) status = PutInPlace(file, false);
  if (!status.ok()) Drop(file.temp);
  return status;
}

IoStatus FileReplacer::Advance() {
  const IoStatus swapped = SwapSynced();
  return swapped.ok() ? StartSync() : swapped;
}

IoStatus FileReplacer::SwapSynced() {
  if (syncs_.empty()) return IoStatus::Ok();
  IoStatus synced;
  for (const std::unique_ptr<PendingSync>& sync : syncs_) {
    const IoStatus status = sync->Wait();
    if (synced.ok()) synced = status;
  }
  syncs_.clear();
  if (synced.code == IoError::kNotSupported) {
    // Nothing was made durable: no old file is taken up again, and the rest is renamed.
    can_swap_ = false;
  } else if (!synced.ok()) {
    RequeueSyncing();
    cooling_.insert(cooling_.begin(), covered_.begin(), covered_.end());
    covered_.clear();
    return synced;
  }
  // Their swaps were made before the sync began: durable now.
  for (Held& held : covered_) {
    if (can_swap_) {
      spares_[std::string(ParentOf(held.temp))].emplace(held.size, std::move(held.temp));
    } else {
      cooling_.push_back(std::move(held));
    }
  }
  covered_.clear();
  const IoStatus placed = PutAllInPlace(syncing_, can_swap_);
  // What failed, and what follows it, waits for the next sync, or for Abandon.
  if (!placed.ok()) RequeueSyncing();
  return placed;
}

void FileReplacer::RequeueSyncing() {
  pending_.insert(pending_.begin(), std::make_move_iterator(syncing_.begin()),
                  std::make_move_iterator(syncing_.end()));
  syncing_.clear();
}

IoStatus FileReplacer::StartSync() {
  if (pending_.empty()) return IoStatus::Ok();
  if (!can_swap_) return PutAllInPlace(pending_, false);
  // One sync per directory of the batch, which on one file system is one sync in all.
  std::vector<std::string_view> dirs;
  for (const Pending& file : pending_) {
    const std::string_view dir = ParentOf(file.name);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string_view dir : dirs) syncs_.push_back(env_.StartSyncFileSystem(dir));
  syncing_ = std::move(pending_);
  pending_.clear();
  covered_ = std::move(cooling_);
  cooling_.clear();
  return IoStatus::Ok();
}

IoStatus FileReplacer::PutAllInPlace(std::vector<Pending>& files, bool swap) {
  IoStatus failure;
  std::size_t done = 0;
  for (; done < files.size() && failure.ok(); ++done) failure = PutInPlace(files[done], swap);
  if (!failure.ok()) --done;
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(done));
  return failure;
}

IoStatus FileReplacer::Finish() {
  // The batch under way, then the last one, which waits for its own sync.
  IoStatus status = Advance();
  if (status.ok()) status = SwapSynced();
  Abandon();
  return status;
}

void FileReplacer::Abandon() {
  syncs_.clear();
  for (std::vector<Pending>* files : {&syncing_, &pending_}) {
    for (const Pending& file : *files) Drop(file.temp);
    files->clear();
  }
  for (std::vector<Held>* held_files : {&covered_, &cooling_}) {
    for (const Held& held : *held_files) Drop(held.temp);
    held_files->clear();
  }
  for (auto& [dir, temps] : spares_) {
    for (const auto& [size, temp] : temps) Drop(temp);
  }
  spares_.clear();
}

}  // namespace platform
