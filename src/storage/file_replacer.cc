#include "storage/file_replacer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "platform/path_parts.h"

namespace storage {

using platform::ParentOf;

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

IoStatus FileReplacer::Replace(std::string_view name, std::string_view bytes,
                               std::optional<std::uint64_t> read_stamp) {
  Write write{Pending{std::string(), std::string(name), read_stamp}, std::string(bytes),
              std::nullopt};
  // Without the swap there is no sync either, and an old file overwritten in place could reach
  // the disk after the rename that puts it under the name.
  const auto spares = spares_.find(ParentOf(name));
  if (can_swap_ && spares != spares_.end() && !spares->second.empty()) {
    Held& spare = spares->second.front();
    write.reused_size = spare.size;
    write.file.temp = std::move(spare.temp);
    spares->second.pop_front();
  } else {
    write.file.temp = FreeTempName(name);
    own_.insert(write.file.temp);
  }
  return Queue(std::move(write));
}

std::string FileReplacer::TakeTempName(std::string_view name) {
  std::string temp = FreeTempName(name);
  own_.insert(temp);
  return temp;
}

void FileReplacer::ReleaseTempName(const std::string& temp, bool remove) {
  if (remove) (void)env_.Remove(temp);
  own_.erase(temp);
}

IoStatus FileReplacer::ReplaceFrom(std::string_view name, std::string temp,
                                   std::optional<std::uint64_t> read_stamp) {
  return Queue(Write{Pending{std::move(temp), std::string(name), read_stamp}, std::string(),
                     std::nullopt, /*written=*/true});
}

IoStatus FileReplacer::Queue(Write write) {
  queued_.push_back(std::move(write));
  if (queued_.size() < options_.batch) return IoStatus::Ok();
  const IoStatus advanced = Advance();
  return write_failure_.ok() ? advanced : write_failure_;
}

IoStatus FileReplacer::WriteBatch() {
  for (writing_done_ = 0; writing_done_ < writing_.size(); ++writing_done_) {
    Write& write = writing_[writing_done_];
    IoStatus written = write.written
                           ? IoStatus::Ok()
                           : WriteWholeFile(env_, write.file.temp, write.bytes, write.reused_size);
    if (!written.ok() && write.reused_size && written.code == IoError::kAccessDenied) {
      // A spare that may not be written again (it has other names, as in a hard-linked backup, or
      // the user may not write it) is set aside, its name gone with it: the name takes a new file.
      written = WriteWholeFile(env_, write.file.temp, write.bytes, std::nullopt);
    }
    if (!written.ok()) return written;
    // The bytes take the place of the old file with its permission bits, not with those of a new
    // file or of the file the spare held before: what was private stays so.
    (void)env_.CopyPermissions(write.file.name, write.file.temp);
  }
  return IoStatus::Ok();
}

void FileReplacer::GiveUp(std::vector<Write>& writes) {
  // Back to the front of the spares, in their order.
  for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
    if (write->reused_size) {
      spares_[std::string(ParentOf(write->file.temp))].push_front(
          Held{std::move(write->file.temp), *write->reused_size});
    } else {
      // Bytes written before they came here go with their name.
      ReleaseTempName(write->file.temp, write->written);
    }
  }
  writes.clear();
}

void FileReplacer::EndWriting() {
  if (work_ == nullptr) return;
  const IoStatus status = work_->Wait();
  work_.reset();
  for (std::size_t i = 0; i < writing_done_; ++i) written_.push_back(std::move(writing_[i].file));
  if (!status.ok()) {
    // The failed write removed its temporary file.
    own_.erase(writing_[writing_done_].file.temp);
    writing_.erase(writing_.begin(),
                   writing_.begin() + static_cast<std::ptrdiff_t>(writing_done_) + 1);
    GiveUp(writing_);
    if (write_failure_.ok()) write_failure_ = status;
  }
  writing_.clear();
}

IoStatus FileReplacer::Advance() {
  EndWriting();
  IoStatus status = EndSwaps();
  const IoStatus synced = EndSyncs();
  if (status.ok()) status = synced;
  if (status.ok()) status = StartSync();
  if (!status.ok() || !write_failure_.ok()) {
    GiveUp(queued_);
  } else if (!queued_.empty()) {
    writing_ = std::move(queued_);
    queued_.clear();
    work_ = env_.Schedule([this] { return WriteBatch(); });
  }
  if (status.ok() && !synced_.empty()) {
    swapping_ = std::move(synced_);
    synced_.clear();
    swaps_ = env_.Schedule(
        [this, swap = can_swap_] { return PutAllInPlace(swapping_, swap, &placement_); });
  }
  return status;
}

bool FileReplacer::Busy() const {
  return !queued_.empty() || work_ != nullptr || !written_.empty() || !syncing_.empty() ||
         swaps_ != nullptr || !synced_.empty();
}

IoStatus FileReplacer::EndSwaps() {
  if (swaps_ == nullptr) return IoStatus::Ok();
  const IoStatus status = swaps_->Wait();
  swaps_.reset();
  Record(placement_);
  synced_.insert(synced_.begin(), std::make_move_iterator(swapping_.begin()),
                 std::make_move_iterator(swapping_.end()));
  swapping_.clear();
  return status;
}

void FileReplacer::Record(Placement& placed) {
  if (placed.cannot_swap) can_swap_ = false;
  swapped_out_.insert(swapped_out_.end(), std::make_move_iterator(placed.swapped_out.begin()),
                      std::make_move_iterator(placed.swapped_out.end()));
  for (const std::string& temp : placed.gone) own_.erase(temp);
  for (const std::string& name : placed.refused) options_.on_refused(name);
  for (const std::string& name : placed.changed) options_.on_changed(name);
  placed = Placement();
}

IoStatus FileReplacer::PutInPlace(const Pending& file, bool swap, Placement* placed) {
  // Asked right before the file goes, so that another program's change (or a directory, link or
  // FIFO in the file's place) is not overwritten. The old file's size tells whether the bytes
  // it takes later, as a spare, must be cut to size.
  std::uint64_t old_size = kUnknownSize;
  std::uint64_t stamp = 0;
  const bool stated = (swap || file.read_stamp) && env_.Stat(file.name, &old_size, &stamp).ok();
  if (!stated) old_size = kUnknownSize;
  if (file.read_stamp && (!stated || stamp != *file.read_stamp)) {
    placed->changed.push_back(file.name);
    (void)env_.Remove(file.temp);
    placed->gone.push_back(file.temp);
    return IoStatus::Ok();
  }
  IoStatus status =
      swap ? env_.Exchange(file.temp, file.name) : IoStatus::Error(IoError::kNotSupported);
  const bool swapped = status.ok();
  if (swap && status.code == IoError::kNotSupported) placed->cannot_swap = true;
  // A name with no file on disk any more (the program removed it meanwhile) is made anew, as a
  // rename makes it.
  if (status.code == IoError::kNotSupported || status.code == IoError::kNotFound) {
    status = env_.Rename(file.temp, file.name);
  }
  if (status.code == IoError::kAccessDenied) {
    placed->refused.push_back(file.name);
    (void)env_.Remove(file.temp);
    placed->gone.push_back(file.temp);
    return IoStatus::Ok();
  }
  if (!status.ok()) return status;
  if (swapped) {
    placed->swapped_out.push_back(Held{file.temp, old_size});
  } else {
    placed->gone.push_back(file.temp);
  }
  return status;
}

IoStatus FileReplacer::ReplaceAlone(std::string_view name, std::string_view bytes,
                                    std::optional<std::uint64_t> read_stamp) {
  std::string temp = FreeTempName(name);
  own_.insert(temp);
  const IoStatus written = WriteWholeFile(env_, temp, bytes);
  if (!written.ok()) {
    Drop(temp);
    return written;
  }
  return ReplaceAloneFrom(name, std::move(temp), read_stamp);
}

IoStatus FileReplacer::ReplaceAloneFrom(std::string_view name, std::string temp,
                                        std::optional<std::uint64_t> read_stamp) {
  const Pending file{std::move(temp), std::string(name), read_stamp};
  (void)env_.CopyPermissions(file.name, file.temp);
  Placement placed;
  const IoStatus status = PutInPlace(file, false, &placed);
  Record(placed);
  if (!status.ok()) Drop(file.temp);
  return status;
}

IoStatus FileReplacer::EndSyncs() {
  if (syncs_.empty()) return IoStatus::Ok();
  IoStatus synced;
  for (const std::unique_ptr<PendingWork>& sync : syncs_) {
    const IoStatus status = sync->Wait();
    if (synced.ok()) synced = status;
  }
  syncs_.clear();
  if (synced.code == IoError::kNotSupported) {
    // Nothing was made durable: no old file is taken up again, and the rest is renamed.
    can_swap_ = false;
  } else if (!synced.ok()) {
    written_.insert(written_.begin(), std::make_move_iterator(syncing_.begin()),
                    std::make_move_iterator(syncing_.end()));
    syncing_.clear();
    swapped_out_.insert(swapped_out_.begin(), awaiting_sync_.begin(), awaiting_sync_.end());
    awaiting_sync_.clear();
    return synced;
  }
  // Their swaps were made before the sync began: durable now.
  for (Held& held : awaiting_sync_) {
    if (can_swap_) {
      spares_[std::string(ParentOf(held.temp))].push_back(std::move(held));
    } else {
      swapped_out_.push_back(std::move(held));
    }
  }
  awaiting_sync_.clear();
  synced_.insert(synced_.end(), std::make_move_iterator(syncing_.begin()),
                 std::make_move_iterator(syncing_.end()));
  syncing_.clear();
  return IoStatus::Ok();
}

IoStatus FileReplacer::StartSync() {
  if (written_.empty()) return IoStatus::Ok();
  if (!can_swap_) {
    Placement placed;
    const IoStatus status = PutAllInPlace(written_, false, &placed);
    Record(placed);
    return status;
  }
  // One sync per directory of the batch, which on one file system is one sync in all.
  std::vector<std::string_view> dirs;
  for (const Pending& file : written_) {
    const std::string_view dir = ParentOf(file.name);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string_view dir : dirs) syncs_.push_back(env_.StartSyncFileSystem(dir));
  syncing_ = std::move(written_);
  written_.clear();
  awaiting_sync_ = std::move(swapped_out_);
  swapped_out_.clear();
  return IoStatus::Ok();
}

IoStatus FileReplacer::PutAllInPlace(std::vector<Pending>& files, bool swap, Placement* placed) {
  IoStatus failure;
  std::size_t done = 0;
  for (; done < files.size() && failure.ok(); ++done) {
    failure = PutInPlace(files[done], swap, placed);
  }
  if (!failure.ok()) --done;
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(done));
  return failure;
}

IoStatus FileReplacer::Finish() {
  // Every batch on to its swap, the last one waiting for its own sync. After a failed write the
  // files written before it are swapped in all the same; a failed sync or swap ends it all.
  IoStatus status;
  while (status.ok() && Busy()) {
    status = Advance();
    // Nothing takes a spare any more: the spares go while the last batches are synced and
    // swapped in.
    if (queued_.empty() && work_ == nullptr && removals_.empty() && !spares_.empty()) {
      StartRemovingSpares();
    }
  }
  const IoStatus first = write_failure_.ok() ? status : write_failure_;
  Abandon();
  return first;
}

void FileReplacer::StartRemovingSpares() {
  for (auto& [dir, spares] : spares_) {
    for (Held& spare : spares) removing_.push_back(std::move(spare.temp));
  }
  spares_.clear();
  for (std::size_t part = 0; part < kRemovalParts && part < removing_.size(); ++part) {
    removals_.push_back(env_.Schedule([this, part] { return RemovePart(removing_, part); }));
  }
}

IoStatus FileReplacer::RemovePart(const std::vector<std::string>& temps, std::size_t part) {
  for (std::size_t i = part; i < temps.size(); i += kRemovalParts) (void)env_.Remove(temps[i]);
  return IoStatus::Ok();
}

void FileReplacer::Abandon() {
  removals_.clear();  // waits for them
  for (const std::string& temp : removing_) own_.erase(temp);
  removing_.clear();
  EndWriting();
  (void)EndSwaps();
  write_failure_ = IoStatus::Ok();
  GiveUp(queued_);
  syncs_.clear();
  std::vector<std::string> temps;
  for (std::vector<Pending>* files : {&written_, &syncing_, &synced_}) {
    for (Pending& file : *files) temps.push_back(std::move(file.temp));
    files->clear();
  }
  for (std::vector<Held>* held_files : {&awaiting_sync_, &swapped_out_}) {
    for (Held& held : *held_files) temps.push_back(std::move(held.temp));
    held_files->clear();
  }
  for (auto& [dir, spares] : spares_) {
    for (Held& spare : spares) temps.push_back(std::move(spare.temp));
  }
  spares_.clear();
  RemoveAll(temps);
  for (const std::string& temp : temps) own_.erase(temp);
}

void FileReplacer::RemoveAll(const std::vector<std::string>& temps) {
  std::vector<std::unique_ptr<PendingWork>> background;
  for (std::size_t part = 1; part < kRemovalParts && part < temps.size(); ++part) {
    background.push_back(env_.Schedule([this, &temps, part] { return RemovePart(temps, part); }));
  }
  (void)RemovePart(temps, 0);
  background.clear();  // waits for the other parts
}

}  // namespace storage
