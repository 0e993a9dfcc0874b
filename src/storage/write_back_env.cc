// The write-back layer: held files, the disk's answers asked once, and the write-back itself.
#include "storage/write_back_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "platform/path_parts.h"
#include "platform/whole_file_io.h"
#include "storage/file_prefetch.h"

namespace storage {

using platform::FinalOf;
using platform::JoinedName;
using platform::ParentOf;

namespace {

// The console's gathered lines are handed on when they reach this many bytes.
constexpr std::size_t kConsoleGather = 64 * 1024;

}  // namespace

class WriteBackEnv::HeldWritable : public WritableFile {
 public:
  HeldWritable(WriteBackEnv& env, std::string name, InodeRef inode, Opening opening)
      : env_(env), name_(std::move(name)), inode_(std::move(inode)), opening_(opening) {
    ++inode_->writers;
  }
  ~HeldWritable() override {
    if (!closed_) --inode_->writers;
  }

  IoStatus Append(std::string_view data) override {
    if (closed_) return IoStatus::Error(IoError::kOther);
    Inode& inode = *inode_;
    if (opening_ != Opening::kWriting) position_ = inode.Size();
    // A file written on at its end, past all that may be held (an appended one, past
    // kMostHeldAppended): its bytes go on to the disk.
    if (!inode.spilled && position_ == inode.bytes.size() &&
        position_ + data.size() > env_.SpillLimit(opening_)) {
      env_.Spill(name_, inode);
    }
    if (inode.spilled) {
      Inode::Spill& spill = *inode.spill();
      if (position_ == spill.size && spill.file != nullptr) {
        inode.AddToTail(data);
        // A file open for reading is read from the disk, where it finds what is appended at once;
        // and the tail never takes the bytes held past the budget.
        if (spill.tail.size() >= kSpillTail || inode.readers > 0 ||
            env_.tree_.held_bytes() > env_.HeldLimit()) {
          const IoStatus handed = inode.HandOnTail();
          if (!handed.ok()) {
            inode.DropFromTail(data.size());
            return handed;
          }
        }
        spill.size += data.size();
        position_ = spill.size;
        inode.stamp = env_.tree_.NextStamp();
        return IoStatus::Ok();
      }
      const IoStatus back = env_.Unspill(inode);
      if (!back.ok()) return back;
    }
    if (position_ + data.size() > inode.bytes.size()) inode.Resize(position_ + data.size());
    std::memcpy(inode.bytes.data() + position_, data.data(), data.size());
    position_ += data.size();
    inode.stamp = env_.tree_.NextStamp();
    return IoStatus::Ok();
  }
  IoStatus Close() override {
    if (closed_) return IoStatus::Error(IoError::kOther);
    closed_ = true;
    --inode_->writers;
    env_.AfterChange();
    return IoStatus::Ok();
  }

 private:
  WriteBackEnv& env_;
  std::string name_;  // the file's name when opened, which names its spill
  InodeRef inode_;
  Opening opening_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

// Gathers whole lines for a console that is no terminal.
class WriteBackEnv::GatheringConsole : public Console {
 public:
  explicit GatheringConsole(Console& target) : target_(target) {}

  bool IsTerminal() const override { return false; }
  IoStatus Write(std::string_view bytes) override {
    pending_.append(bytes);
    return pending_.size() >= kConsoleGather ? Flush() : IoStatus::Ok();
  }
  // Hands on the gathered bytes up to the last line end.
  IoStatus Flush() {
    const std::size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return IoStatus::Ok();
    const IoStatus status = target_.Write(std::string_view(pending_).substr(0, end + 1));
    pending_.erase(0, end + 1);
    return status;
  }

 private:
  Console& target_;
  std::string pending_;
};

WriteBackEnv::WriteBackEnv(Env& target, Options options)
    : EnvWrapper(target),
      options_(std::move(options)),
      replacer_(target,
                FileReplacer::Options{
                    .batch = options_.replace_batch,
                    .temp_name = options_.temp_name,
                    // Nor a name that goes from the disk later in the write-back.
                    .taken =
                        [this](std::string_view name) {
                          Node* node = tree_.Find(name);
                          return tree_.ExistsInView(name, node) ||
                                 (node != nullptr && node->on_disk);
                        },
                    .on_refused = options_.on_refused,
                    .on_changed = options_.on_changed,
                }),
      tree_(target, options_.names_ignore_case && !options_.write_back,
            HeldTree::Hooks{
                .read_ahead =
                    [this](std::string_view name, std::unique_ptr<ReadableFile>* file) {
                      return TakeReadAhead(name, file);
                    },
                .drop_spill =
                    [this](std::string_view temp) {
                      replacer_.ReleaseTempName(std::string(temp), /*remove=*/true);
                    },
            }) {}

WriteBackEnv::~WriteBackEnv() { (void)FlushConsole(); }

IoStatus WriteBackEnv::OpenForReading(std::string_view spelled,
                                      std::unique_ptr<ReadableFile>* file) {
  std::string key;
  const std::string_view name = tree_.Matched(spelled, &key);
  // Few runs spill a file: most readings need not look for one.
  const Node* held = tree_.has_spills() ? tree_.Find(name) : nullptr;
  if (held != nullptr && held->inode != nullptr) {
    const IoStatus settled = SettleSpill(*held->inode);
    if (!settled.ok()) return settled;
  }
  bool from_disk = false;
  const IoStatus opened = tree_.OpenForReading(name, file, &from_disk);
  // A file read through memory or a kept handle has had its reading noted already.
  if (!opened.ok() || !options_.write_back || !from_disk) return opened;
  // What the program reads now from the disk is what the write-back must find there when it
  // replaces the file.
  Node& read = tree_.NodeOf(name);
  std::uint64_t stamp = 0;
  if (!read.read_stamp_known && (*file)->ModificationStamp(&stamp).ok()) {
    read.NoteReadStamp(stamp);
  }
  return opened;
}

IoStatus WriteBackEnv::Stat(std::string_view spelled, std::uint64_t* size, std::uint64_t* stamp) {
  std::string key;
  return tree_.Stat(tree_.Matched(spelled, &key), size, stamp);
}

IoStatus WriteBackEnv::ListDirectory(std::string_view spelled, std::vector<std::string>* names) {
  std::string key;
  return tree_.ListDirectory(tree_.Matched(spelled, &key), names);
}

IoStatus WriteBackEnv::DirectoryStamp(std::string_view spelled, std::uint64_t* stamp) {
  std::string key;
  return tree_.DirectoryStamp(tree_.Matched(spelled, &key), stamp);
}

void WriteBackEnv::MarkChanged(NodeEntry& entry) {
  Node& node = entry.value;
  // A file on disk changed will be replaced, after a sync: the disk can begin on what is waiting
  // to be written (the files of a run just before) while the run goes on.
  if (node.on_disk && options_.write_back && !sync_begun_) {
    target().BeginSyncFileSystem(ParentOf(entry.name));
    sync_begun_ = true;
  }
  node.dirty = true;
  node.stat_known = false;
  if (node.queued) return;
  node.queued = true;
  changed_.push_back(tree_.nodes().PlaceOf(entry));
}

IoStatus WriteBackEnv::CheckWritable(std::string_view name, Node& node) {
  if (node.writable || !options_.write_back) {
    node.writable = true;
    return IoStatus::Ok();
  }
  std::unique_ptr<WritableFile> file;
  if (node.on_disk) {
    // A file of the name stands on disk: the disk judges at this record whether it may be made
    // anew (a file that may not be written is refused), as without this layer; it keeps its
    // bytes until the write-back replaces it whole, so that a run stopped before that leaves it
    // as it was.
    const IoStatus creatable = target().CheckCreatable(name);
    if (!creatable.ok()) return creatable;
    node.writable = true;
    return IoStatus::Ok();
  }
  Dir* dir = tree_.DirOf(name);
  if (dir != nullptr && dir->writable) {
    node.writable = true;
    return IoStatus::Ok();
  }
  // The first new name of a directory is created on disk, so that a directory that refuses it
  // fails here, at the record, as it would without this layer; then it goes again.
  const IoStatus created = target().Create(name, &file);
  if (!created.ok()) return created;
  (void)file->Close();
  if (!target().Remove(name).ok()) node.on_disk = true;
  if (dir != nullptr) dir->writable = true;
  node.writable = true;
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::Adopt(std::string_view name, Node& node) {
  std::unique_ptr<WritableFile> check;
  if (options_.write_back && !node.writable) {
    const IoStatus opened = target().OpenForAppending(name, &check);
    if (!opened.ok()) return opened;
    (void)check->Close();
    node.writable = true;
  }
  std::unique_ptr<ReadableFile> file;
  IoStatus status = target().OpenForReading(name, &file);
  auto inode = InodeRef::Make(&tree_);
  std::string bytes;
  if (status.ok()) status = file->ModificationStamp(&inode->stamp);
  if (status.ok()) status = ReadOpenFile(*file, &bytes);
  if (!status.ok()) return status;
  node.NoteRead(bytes, inode->stamp);
  inode->Take(bytes);
  node.inode = std::move(inode);
  node.on_disk = true;
  tree_.SetExists(name, node, true);
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::OpenWriter(NodeEntry& entry, Opening opening,
                                  std::unique_ptr<WritableFile>* file) {
  if (!entry.value.inode->CanOpenWriter()) return IoStatus::Error(IoError::kTooManyOpenFiles);
  MarkChanged(entry);
  *file =
      std::make_unique<HeldWritable>(*this, std::string(entry.name), entry.value.inode, opening);
  return IoStatus::Ok();
}

std::optional<IoStatus> WriteBackEnv::TakeReadAhead(std::string_view name,
                                                    std::unique_ptr<ReadableFile>* file) {
  const std::string_view dir_name = ParentOf(name);
  if (!options_.write_back || tree_.folds_names() || !options_.read_ahead(dir_name)) {
    return std::nullopt;
  }
  Dir* dir = tree_.DirNamed(dir_name);
  if (dir == nullptr) return std::nullopt;
  auto prefetch = prefetches_.find(dir_name);
  if (prefetch == prefetches_.end()) {
    prefetch = prefetches_
                   .emplace(std::string(dir_name),
                            std::make_unique<FilePrefetch>(
                                target(), dir_name, tree_.ListedEntries(dir_name), ReadAheadCap()))
                   .first;
  }
  FileBytes bytes;
  std::uint64_t stamp = 0;
  if (!prefetch->second->Take(name, &bytes, &stamp)) {
    // Not read ahead (not reached yet, or left to the program): read here, whole where it is no
    // larger than a file read ahead, so that its bytes are known as those are.
    std::unique_ptr<ReadableFile> opened;
    const IoStatus status = target().OpenForReading(name, &opened);
    std::uint64_t size = 0;
    std::string read;
    if (!status.ok() || !opened->Size(&size).ok() || size > ReadAheadCap() ||
        !opened->ModificationStamp(&stamp).ok() || !ReadOpenFile(*opened, &read, size).ok()) {
      if (status.ok()) *file = std::move(opened);
      return status;
    }
    bytes = FileBytes(read);
  }
  // The file is met here first: what the program reads now is what the write-back must find.
  tree_.NodeOf(name).NoteRead(bytes.view(), stamp);
  auto inode = InodeRef::Make(nullptr);
  inode->Take(std::move(bytes));
  inode->stamp = stamp;
  *file = HeldTree::OpenHeld(std::move(inode));
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::Create(std::string_view spelled, std::unique_ptr<WritableFile>* file) {
  std::string folded;
  const std::string_view name = tree_.ToChange(spelled, &folded);
  if (tree_.DirOf(name) == nullptr) {
    // A directory that cannot be listed: the disk answers, and what is written goes to it.
    if (!options_.write_back) return tree_.ListingStatusOf(name);
    const IoStatus created = target().Create(name, file);
    if (created.ok()) {
      Node& node = tree_.NodeOf(name);
      node.ForgetRead();
      node.known = node.exists = node.on_disk = true;
      node.inode.reset();
      node.stat_known = false;
    }
    return created;
  }
  NodeEntry& entry = tree_.EntryOf(name);
  Node& node = entry.value;
  const IoStatus writable = CheckWritable(name, node);
  if (!writable.ok()) return writable;
  // Refused before the bytes go, as the disk refuses an open before it empties the file.
  if (node.inode != nullptr && !node.inode->CanOpenWriter()) {
    return IoStatus::Error(IoError::kTooManyOpenFiles);
  }
  if (node.inode == nullptr) {
    node.inode = InodeRef::Make(&tree_);
  } else {
    tree_.DropSpill(*node.inode);
    node.inode->Resize(0);
  }
  node.inode->stamp = tree_.NextStamp();
  tree_.SetExists(name, node, true);
  return OpenWriter(entry, Opening::kCreated, file);
}

IoStatus WriteBackEnv::Hold(std::string_view name, Node& node) {
  if (node.inode != nullptr) return IoStatus::Ok();
  if (!tree_.ExistsInView(name, &node)) return IoStatus::Error(IoError::kNotFound);
  return Adopt(name, node);
}

IoStatus WriteBackEnv::OpenExisting(std::string_view spelled, Opening opening,
                                    std::unique_ptr<WritableFile>* file) {
  std::string key;
  const std::string_view name = tree_.ToChange(spelled, &key);
  NodeEntry& entry = tree_.EntryOf(name);
  const IoStatus held = Hold(name, entry.value);
  if (!held.ok()) return held;
  return OpenWriter(entry, opening, file);
}

IoStatus WriteBackEnv::OpenForAppending(std::string_view spelled,
                                        std::unique_ptr<WritableFile>* file) {
  return OpenExisting(spelled, Opening::kAppending, file);
}

IoStatus WriteBackEnv::OpenForWriting(std::string_view spelled,
                                      std::unique_ptr<WritableFile>* file) {
  return OpenExisting(spelled, Opening::kWriting, file);
}

IoStatus WriteBackEnv::Truncate(std::string_view spelled, std::uint64_t size) {
  std::string key;
  const std::string_view name = tree_.ToChange(spelled, &key);
  NodeEntry& entry = tree_.EntryOf(name);
  Node& node = entry.value;
  IoStatus held = Hold(name, node);
  if (held.ok()) held = Unspill(*node.inode);
  if (!held.ok()) return held;
  node.inode->Resize(static_cast<std::size_t>(size));
  node.inode->stamp = tree_.NextStamp();
  MarkChanged(entry);
  AfterChange();
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::AskRemovable(std::string_view name, Node& node) {
  if (node.removable) return IoStatus::Ok();
  // A name the listing of its directory does not hold is held in memory only.
  if (tree_.DirOf(name) != nullptr && !node.listed) {
    node.removable = true;
    return IoStatus::Ok();
  }
  const IoStatus status = target().CheckRemovable(name);
  // A name the disk does not have is held in memory only, and goes.
  if (!status.ok() && status.code != IoError::kNotFound && status.code != IoError::kPathNotFound) {
    return status;
  }
  node.removable = true;
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::CheckRemovable(std::string_view spelled) {
  std::string key;
  const std::string_view name = tree_.Matched(spelled, &key);
  Node& node = tree_.NodeOf(name);
  if (!tree_.ExistsInView(name, &node)) return IoStatus::Error(IoError::kNotFound);
  return AskRemovable(name, node);
}

IoStatus WriteBackEnv::Remove(std::string_view spelled) {
  std::string key;
  const std::string_view name = tree_.ToChange(spelled, &key);
  Node& node = tree_.NodeOf(name);
  if (!tree_.ExistsInView(name, &node)) return IoStatus::Error(IoError::kNotFound);
  if (!options_.write_back) {
    const IoStatus removable = AskRemovable(name, node);
    if (!removable.ok()) return removable;
  }
  if (node.on_disk && options_.write_back) {
    const IoStatus removed = target().Remove(name);
    if (!removed.ok() && removed.code != IoError::kNotFound) return removed;
    node.on_disk = false;
    node.ForgetRead();
    node.listed = false;
  }
  node.inode.reset();
  node.dirty = false;
  node.stat_known = false;
  tree_.SetExists(name, node, false);
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::Rename(std::string_view spelled_from, std::string_view spelled_to) {
  std::string from_key;
  std::string to_key;
  const std::string_view from = tree_.ToChange(spelled_from, &from_key);
  const std::string_view to = tree_.ToChange(spelled_to, &to_key);
  Node& source = tree_.NodeOf(from);
  const IoStatus source_held = Hold(from, source);
  if (!source_held.ok()) return source_held;
  if (from == to) return IoStatus::Ok();
  if (!options_.write_back) {
    // The rename takes the name away from the source, and from a file that stands at the target.
    IoStatus removable = AskRemovable(from, source);
    Node& replaced = tree_.NodeOf(to);
    if (removable.ok() && tree_.ExistsInView(to, &replaced)) removable = AskRemovable(to, replaced);
    if (!removable.ok()) return removable;
  }
  Dir* dir = tree_.DirOf(to);
  // Holding only, the layer renames in memory only, across directories too.
  if (dir == nullptr && !options_.write_back) return tree_.ListingStatusOf(to);
  const bool held =
      !options_.write_back || (ParentOf(from) == ParentOf(to) && dir != nullptr && dir->writable);
  if (!held) {
    // Across directories, or where no creation has shown the directory writable: the disk does
    // the rename, of the file as it now stands.
    IoStatus written = WriteBack(from, source, true);
    if (written.ok()) written = replacer_.Finish();
    if (!written.ok()) return written;
    const IoStatus renamed = target().Rename(from, to);
    if (!renamed.ok()) return renamed;
    source.on_disk = false;
    source.ForgetRead();
    tree_.SetExists(from, source, false);
    Node& target_node = tree_.NodeOf(to);
    // The file now under the name is the run's own, not the one read there.
    target_node.ForgetRead();
    target_node.inode.reset();
    target_node.dirty = target_node.stat_known = false;
    target_node.on_disk = true;
    tree_.SetExists(to, target_node, true);
    return IoStatus::Ok();
  }
  NodeEntry& target_entry = tree_.EntryOf(to);
  Node& target_node = target_entry.value;
  target_node.inode = std::move(source.inode);
  target_node.writable = true;
  source.dirty = false;
  tree_.SetExists(from, source, false);
  tree_.SetExists(to, target_node, true);
  // A file written under a temporary name is renamed in place as its next change, as a rule: the
  // temporary name's turn in the write-back goes, and so does its node.
  if (source.queued && tree_.nodes().AtPlace(changed_.back()).name == from) {
    changed_.pop_back();
    source.queued = false;
  }
  MarkChanged(target_entry);
  tree_.DropIfAbsent(from);
  AfterChange();
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::Exchange(std::string_view spelled_first, std::string_view spelled_second) {
  std::string first_key;
  std::string second_key;
  const std::string_view first = tree_.ToChange(spelled_first, &first_key);
  const std::string_view second = tree_.ToChange(spelled_second, &second_key);
  NodeEntry& first_entry = tree_.EntryOf(first);
  Node& first_node = first_entry.value;
  IoStatus held = Hold(first, first_node);
  if (!held.ok()) return held;
  NodeEntry& second_entry = tree_.EntryOf(second);
  Node& second_node = second_entry.value;
  held = Hold(second, second_node);
  if (!held.ok() || first == second) return held;
  if (!options_.write_back) {
    // Each name is taken away from its file, as a rename onto it would take it.
    IoStatus removable = AskRemovable(first, first_node);
    if (removable.ok()) removable = AskRemovable(second, second_node);
    if (!removable.ok()) return removable;
  }
  std::swap(first_node.inode, second_node.inode);
  MarkChanged(first_entry);
  MarkChanged(second_entry);
  AfterChange();
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::SyncFileSystem(std::string_view dir) {
  if (!options_.write_back) return IoStatus::Ok();
  // What is held is not on the disk yet; once everything is written back, the disk can sync it.
  if (!changed_.empty() || failed_) return IoStatus::Error(IoError::kNotSupported);
  return target().SyncFileSystem(dir);
}

IoStatus WriteBackEnv::SyncNewFiles() {
  for (const std::string& dir : new_file_dirs_) {
    const IoStatus synced = target().SyncFileSystem(dir);
    if (!synced.ok() && synced.code != IoError::kNotSupported) return synced;
  }
  new_file_dirs_.clear();
  unsynced_new_files_ = 0;
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::MakeDirectory(std::string_view spelled) {
  std::string key;
  const std::string_view name = tree_.ToChange(spelled, &key);
  if (!options_.write_back) {
    // A directory held in memory: empty, and taking new files.
    if (tree_.DirOf(name) == nullptr) return tree_.ListingStatusOf(name);
    Node& node = tree_.NodeOf(name);
    if (tree_.ExistsInView(name, &node)) return IoStatus::Error(IoError::kAccessDenied);
    tree_.SetExists(name, node, true);
    tree_.AddHeldDir(name);
    return IoStatus::Ok();
  }
  const IoStatus made = target().MakeDirectory(name);
  if (made.ok()) tree_.AddDiskDir(name);
  return made;
}

IoStatus WriteBackEnv::LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) {
  if (options_.write_back) return target().LockCurrentDirectory(lock);
  // Nothing here reaches the disk, so nothing there needs guarding; whoever acts a run out over a
  // layer holding only holds the disk's directory itself.
  *lock = std::make_unique<DirectoryLock>();
  return IoStatus::Ok();
}

Console& WriteBackEnv::GetConsole() {
  Console& console = target().GetConsole();
  if (console.IsTerminal()) return console;
  if (console_ == nullptr) console_ = std::make_unique<GatheringConsole>(console);
  return *console_;
}

IoStatus WriteBackEnv::FlushConsole() {
  return console_ != nullptr ? console_->Flush() : IoStatus::Ok();
}

IoStatus WriteBackEnv::WriteStandardOutput(std::string_view bytes) {
  (void)FlushConsole();
  return target().WriteStandardOutput(bytes);
}

void WriteBackEnv::SleepForMilliseconds(int milliseconds) {
  (void)FlushConsole();
  target().SleepForMilliseconds(milliseconds);
}

void WriteBackEnv::Exit(int code) {
  (void)FlushConsole();
  // A break stops the run at once; what is on disk is whole, and the re-run redoes the rest.
  if (!writing_back_ && !failed_ && !target().BreakRequested()) (void)Finish();
  // Stopped amid a write-back (the break key): the files not in place yet stay as they were.
  replacer_.Abandon();
  tree_.DropSpills();
  target().Exit(code);
  std::abort();  // the compiler cannot see through the virtual call that it never returns
}

bool WriteBackEnv::Busy(const Node& node) const {
  return node.inode != nullptr && node.inode->writers > 0;
}

IoStatus WriteBackEnv::WriteBack(std::string_view name, Node& node, bool drop) {
  const bool writes = node.inode != nullptr && node.dirty && !Busy(node);
  const Rank rank = writes ? options_.rank(name) : Rank::kNormal;
  const bool spilled = writes && node.inode->spilled;
  if (writes && gathering_ && !node.on_disk && rank == Rank::kNormal && !spilled) {
    gathered_.push_back(Gathered{name, &node});
    return gathered_.size() < kGatheredFiles ? IoStatus::Ok() : WriteGathered();
  }
  // The files gathered go first, so that the files reach the disk in their order.
  const IoStatus gathered = WriteGathered();
  if (!gathered.ok()) return gathered;
  if (writes) {
    // A file that refuses to be replaced (an immutable one) keeps its bytes, as the merge keeps
    // the old file when its rename is refused; the replacer reports it, and the run goes on.
    // The files of the last rank go alone, so that the others' temporary files are gone first.
    // A spilled file of the first rank (a small file, that) comes back to go as it goes, in
    // place; so does one whose spill the disk failed.
    const bool placed = spilled && rank != Rank::kFirst && node.inode->spill()->file != nullptr;
    IoStatus written = placed ? PlaceSpill(name, node, rank) : Unspill(*node.inode);
    const std::string_view bytes = node.inode->View();
    if (written.ok() && !placed) {
      written = !node.on_disk || rank == Rank::kFirst ? WriteWholeFile(target(), name, bytes)
                : StandsOnDisk(name, node, bytes)     ? IoStatus::Ok()
                : rank == Rank::kLast ? replacer_.ReplaceAlone(name, bytes, node.ReadStamp())
                                      : replacer_.Replace(name, bytes, node.ReadStamp());
    }
    if (!written.ok()) return written;
    node.ForgetRead();
    if (!node.on_disk) new_file_dirs_.emplace(ParentOf(name));
    // The directory's disk listing is left as it was read: the node tells from now on.
    node.dirty = false;
    node.on_disk = node.writable = true;
  } else if (!node.exists && node.on_disk) {
    // Renamed or removed away while held: the disk's copy goes too.
    (void)target().Remove(name);
    node.on_disk = false;
    node.listed = false;
  }
  // A spill put in place took the file's bytes with it: the disk has them now.
  if ((drop || spilled) && !node.dirty) node.inode.reset();
  return IoStatus::Ok();
}

bool WriteBackEnv::StandsOnDisk(std::string_view name, const Node& node, std::string_view bytes) {
  // Most files written back have other bytes than they were read with: the print tells at once.
  if (!node.read_print_known || node.read_print != Node::PrintOf(bytes)) return false;
  std::string on_disk;
  return ReadWholeFile(target(), name, &on_disk).ok() && on_disk == bytes;
}

IoStatus WriteBackEnv::PlaceSpill(std::string_view name, Node& node, Rank rank) {
  Inode& inode = *node.inode;
  IoStatus status = inode.HandOnTail();
  if (status.ok()) status = inode.spill()->file->Close();
  if (!status.ok()) return status;
  std::string temp = std::move(tree_.TakeSpill(inode)->temp);
  if (node.on_disk) {
    return rank == Rank::kLast ? replacer_.ReplaceAloneFrom(name, std::move(temp), node.ReadStamp())
                               : replacer_.ReplaceFrom(name, std::move(temp), node.ReadStamp());
  }
  status = target().Rename(temp, name);
  replacer_.ReleaseTempName(temp, /*remove=*/!status.ok());
  return status;
}

void WriteBackEnv::Spill(std::string_view name, Inode& inode) {
  // Bytes being read stay where they are read from.
  if (!options_.write_back || inode.tree() == nullptr || inode.readers > 0) return;
  std::string temp = replacer_.TakeTempName(name);
  std::unique_ptr<WritableFile> file;
  IoStatus status = target().Create(temp, &file);
  const bool created = status.ok();
  if (created) status = file->Append(inode.View());
  if (!status.ok()) {
    // Held still: the write-back meets the disk's refusal itself.
    file.reset();
    replacer_.ReleaseTempName(temp, /*remove=*/created);
    return;
  }
  auto spill = std::make_unique<Inode::Spill>();
  spill->temp = std::move(temp);
  spill->file = std::move(file);
  spill->size = inode.bytes.size();
  inode.Take(FileBytes());
  tree_.AddSpill(inode, std::move(spill));
}

IoStatus WriteBackEnv::Unspill(Inode& inode) {
  if (!inode.spilled) return IoStatus::Ok();
  const Inode::Spill& spill = *inode.spill();
  std::unique_ptr<ReadableFile> file;
  std::string bytes;
  IoStatus status = target().OpenForReading(spill.temp, &file);
  if (status.ok()) status = ReadOpenFile(*file, &bytes);
  if (!status.ok()) return status;
  if (bytes.size() < spill.UsedSize()) return IoStatus::Error(IoError::kOther);
  bytes.resize(static_cast<std::size_t>(spill.UsedSize()));
  bytes.append(spill.tail.data(), spill.tail.size());
  tree_.DropSpill(inode);
  inode.Take(bytes);
  return IoStatus::Ok();
}

IoStatus WriteBackEnv::SettleSpill(Inode& inode) {
  if (!inode.spilled || inode.HandOnTail().ok()) return IoStatus::Ok();
  return Unspill(inode);
}

std::uint64_t WriteBackEnv::ReadAheadCap() const {
  return std::min(options_.budget_bytes / kReadAheadShare, kReadAheadLead);
}

std::uint64_t WriteBackEnv::HeldLimit() const { return options_.budget_bytes - ReadAheadCap(); }

std::uint64_t WriteBackEnv::SpillLimit(Opening opening) const {
  return opening == Opening::kAppending ? std::min(HeldLimit(), kMostHeldAppended) : HeldLimit();
}

IoStatus WriteBackEnv::WriteGathered() {
  if (gathered_.empty()) return IoStatus::Ok();
  std::vector<NewFile> files;
  files.reserve(gathered_.size());
  for (const Gathered& file : gathered_) files.push_back({file.name, file.node->inode->View()});
  std::size_t written = 0;
  const IoStatus status = target().WriteNewFiles(files, &written);
  for (std::size_t i = 0; i < written; ++i) {
    Node& node = *gathered_[i].node;
    node.dirty = false;
    node.on_disk = node.writable = true;
    new_file_dirs_.emplace(ParentOf(gathered_[i].name));
  }
  gathered_.clear();
  // The disk begins on the new files while the next ones are written, so that the sync before
  // the files of the last rank finds less left to write.
  unsynced_new_files_ += written;
  if (status.ok() && unsynced_new_files_ >= kEarlySyncFiles) {
    unsynced_new_files_ = 0;
    for (const std::string& dir : new_file_dirs_) target().BeginSyncFileSystem(dir);
  }
  return status;
}

void WriteBackEnv::AfterChange() {
  if (!options_.write_back || writing_back_ ||
      (tree_.held_bytes() <= HeldLimit() && tree_.spill_count() <= kMostSpills)) {
    return;
  }
  const IoStatus evicted = Evict();
  if (!evicted.ok()) {
    failed_ = true;
    options_.on_failure(evicted);
  }
}

IoStatus WriteBackEnv::Evict() {
  writing_back_ = true;
  IoStatus status;
  // Files of the first rank first: they must be on disk before any file they name.
  for (const std::uint32_t place : changed_) {
    NodeEntry& changed = tree_.nodes().AtPlace(place);
    if (status.ok() && options_.rank(changed.name) == Rank::kFirst) {
      status = WriteBack(changed.name, changed.value, false);
    }
  }
  std::deque<std::uint32_t> kept;
  // Down to three quarters of the budget, and half the spills, so that the next files do not
  // each evict again.
  const std::uint64_t goal = HeldLimit() / 4 * 3;
  while (status.ok() && (tree_.held_bytes() > goal || tree_.spill_count() > kMostSpills / 2) &&
         !changed_.empty()) {
    const std::uint32_t place = changed_.front();
    changed_.pop_front();
    NodeEntry& changed = tree_.nodes().AtPlace(place);
    Node& node = changed.value;
    // A spill being read stays where it is until the reading ends.
    if (options_.rank(changed.name) != Rank::kNormal || Busy(node) ||
        (node.inode != nullptr && node.inode->spilled && node.inode->readers > 0)) {
      kept.push_back(place);
      continue;
    }
    node.queued = false;
    status = WriteBack(changed.name, node, true);
  }
  changed_.insert(changed_.begin(), kept.begin(), kept.end());
  // What the program reads again from disk must be in place by then.
  const IoStatus replaced = replacer_.Finish();
  if (status.ok()) status = replaced;
  writing_back_ = false;
  return status;
}

IoStatus WriteBackEnv::Finish() {
  const IoStatus flushed = FlushConsole();
  if (!flushed.ok()) {
    // As when the console fails before the first record: nothing more is written.
    failed_ = true;
    return flushed;
  }
  if (!options_.write_back || failed_) return IoStatus::Ok();
  writing_back_ = true;
  // The reading ahead ends here: the files it has not handed over are not read any more.
  prefetches_.clear();
  // The files' entries, from the queue and the node table: they stay in place until the
  // write-back ends.
  using Entries = std::vector<NodeEntry*>;
  Entries order[3];
  for (const std::uint32_t place : changed_) {
    NodeEntry& changed = tree_.nodes().AtPlace(place);
    order[static_cast<int>(options_.rank(changed.name))].push_back(&changed);
  }
  Entries gone;
  for (NodeEntry& entry : tree_.nodes()) {
    if (!entry.value.exists && entry.value.on_disk) gone.push_back(&entry);
  }
  // At the end the order is free: in the order of their names, files made one after the other
  // lie together on disk, and replacing them together is cheaper.
  const auto by_name = [](const NodeEntry* a, const NodeEntry* b) {
    return a->name.view() < b->name.view();
  };
  std::sort(order[1].begin(), order[1].end(), by_name);
  std::sort(gone.begin(), gone.end(), by_name);
  for (const Entries* names : {&order[0], &order[1], &order[2], &gone}) {
    // The files of the last rank name the others: those are in place before them, and the new
    // ones durable, so that no entry survives a power cut that the file it names does not.
    IoStatus status = IoStatus::Ok();
    if (names == &order[2]) {
      status = replacer_.Finish();
      if (status.ok() && !names->empty()) status = SyncNewFiles();
    }
    // New files are gathered and written several at a time.
    gathering_ = names == &order[1];
    for (auto entry = names->begin(); status.ok() && entry != names->end(); ++entry) {
      options_.between_files();
      (*entry)->value.queued = false;
      status = WriteBack((*entry)->name, (*entry)->value, false);
    }
    if (status.ok()) status = WriteGathered();
    gathering_ = false;
    gathered_.clear();
    if (!status.ok()) {
      // The files written before the failure are put in place all the same.
      (void)replacer_.Finish();
      failed_ = true;
      writing_back_ = false;
      return status;
    }
  }
  changed_.clear();
  writing_back_ = false;
  return IoStatus::Ok();
}

}  // namespace storage
