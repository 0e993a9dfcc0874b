// The overlay: held bytes, what is known of names and directories, and the reads it answers.
#include "storage/held_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "platform/path_parts.h"

namespace storage {

using platform::FinalOf;
using platform::FoldedName;
using platform::JoinedName;
using platform::ParentOf;

// The inodes of a tree's held files, in slabs: a run holds one for each of its DDA files, and
// replaces one at every change of a file; a place given back takes the next inode. Only the
// program's thread takes and gives places. The tree ends its part with Orphan; the pool goes then,
// or with the last inode of a file left open past the tree.
//
// A slab lies at a multiple of its own size and begins with its pool: an inode finds its pool
// from its own address, and keeps no pointer to it.
class HeldTree::InodePool {
 public:
  explicit InodePool(HeldTree* tree) : tree_(tree) {}
  ~InodePool() {
    // A slab's places have no destructors to run, so its memory simply goes back, through the
    // aligned delete that matches the aligned new in Take. The pool is deleted only once no inode
    // is live.
    for (Slab* slab : slabs_) ::operator delete (slab, std::align_val_t{kSlabBytes});
  }
  InodePool(const InodePool&) = delete;
  InodePool& operator=(const InodePool&) = delete;

  // For pooled inodes only: a heap inode has no slab before it. Clearing the low 14 bits gives the
  // slab's start: an inode at 0x12345678 lies in the slab at 0x12344000.
  static InodePool* Of(const Inode* inode) {
    const auto address = reinterpret_cast<std::uintptr_t>(inode);
    return reinterpret_cast<const Slab*>(address & ~std::uintptr_t{kSlabBytes - 1})->pool;
  }
  HeldTree* tree() const { return tree_; }
  // Gives raw memory for one inode, counted as live at once; the caller constructs the inode in
  // it.
  void* Take() {
    if (free_ == nullptr) {
      Slab* const slab =
          new (::operator new (kSlabBytes, std::align_val_t{kSlabBytes})) Slab{this, {}};
      slabs_.push_back(slab);
      // Linked from the last place to the first, so that places[0] heads the free list and a new
      // slab is filled in rising order.
      for (std::size_t i = kSlabPlaces; i-- > 0;) {
        slab->places[i].next = free_;
        free_ = &slab->places[i];
      }
    }
    Place* const place = free_;
    free_ = place->next;
    ++live_;
    return place->bytes;
  }
  // The inode must have been destroyed already, as the link overwrites its first bytes. This may
  // delete the pool, so the caller must not touch the pool afterwards.
  void Give(void* memory) {
    Place* const place = static_cast<Place*>(memory);
    place->next = free_;
    free_ = place;
    if (--live_ == 0 && tree_ == nullptr) delete this;
  }
  // From here on Of(inode)->tree() is null, and inodes that end later change no count of the tree.
  void Orphan() {
    tree_ = nullptr;
    if (live_ == 0) delete this;
  }

 private:
  union Place {
    Place* next;
    alignas(Inode) unsigned char bytes[sizeof(Inode)];
  };
  static constexpr std::size_t kSlabBytes = 16 * 1024;
  // With an 8-byte pointer and 32-byte places this is (16384 - 8) / 32 = 511 places. The assertion
  // below also covers padding that alignment may put after the pointer.
  static constexpr std::size_t kSlabPlaces = (kSlabBytes - sizeof(InodePool*)) / sizeof(Place);
  struct Slab {
    InodePool* pool;
    Place places[kSlabPlaces];
  };
  static_assert(sizeof(Slab) <= kSlabBytes);

  HeldTree* tree_;
  std::vector<Slab*> slabs_;
  Place* free_ = nullptr;
  std::size_t live_ = 0;
};

// One for every held file: the spill and the tree lie elsewhere.
static_assert(sizeof(HeldTree::Inode) <= 32);

// A new inode has no owners; the private InodeRef constructor counts the first one.
HeldTree::InodeRef HeldTree::InodeRef::Make(HeldTree* counted_by) {
  if (counted_by == nullptr) return InodeRef(new Inode(/*in_pool=*/false));
  return InodeRef(new (counted_by->pool_->Take()) Inode(/*in_pool=*/true));
}

HeldTree* HeldTree::Inode::tree() const { return pooled ? InodePool::Of(this)->tree() : nullptr; }

// The key of the map is a non-const pointer, hence the cast. The `spilled` flag and the map entry
// must change together, as AddSpill and TakeSpill do: at() throws for a flag without an entry.
HeldTree::Inode::Spill* HeldTree::Inode::spill() const {
  return spilled ? tree()->spills_.at(const_cast<Inode*>(this)).get() : nullptr;
}

void HeldTree::Inode::Free(Inode* inode) {
  if (!inode->pooled) {
    delete inode;
    return;
  }
  InodePool* const pool = InodePool::Of(inode);
  // Destroyed before its place is given back: the destructor still finds the tree through the
  // pool, and Give may delete that pool.
  inode->~Inode();
  pool->Give(inode);
}

HeldTree::Inode::~Inode() {
  HeldTree* const counting = tree();
  if (counting == nullptr) return;
  // The spill goes while the inode's address is still its key in the tree's map; left there, the
  // entry would pass to the next inode made in this place.
  counting->DropSpill(*this);
  counting->held_bytes_ -= bytes.size();
}

void HeldTree::Inode::Resize(std::size_t size) {
  // Counted before the resize, while the old size can still be read. A shrinking file relies on
  // unsigned wrap-around: with 100 bytes held, going from 60 to 20 adds -40 and leaves 60.
  if (HeldTree* counting = tree()) counting->held_bytes_ += size - bytes.size();
  bytes.Resize(size);
}

void HeldTree::Inode::Take(FileBytes taken) {
  // Both sizes are read before the move, which replaces the old bytes and may empty `taken`.
  if (HeldTree* counting = tree()) counting->held_bytes_ += taken.size() - bytes.size();
  bytes = std::move(taken);
}

// Needs a spilled inode. Spill::size is left alone here and in DropFromTail: the caller keeps it
// in step, since UsedSize is worked out from it.
void HeldTree::Inode::AddToTail(std::string_view data) {
  std::vector<char>& tail = spill()->tail;
  tail.insert(tail.end(), data.begin(), data.end());
  if (HeldTree* counting = tree()) counting->held_bytes_ += data.size();
}

void HeldTree::Inode::DropFromTail(std::size_t count) {
  std::vector<char>& tail = spill()->tail;
  tail.resize(tail.size() - count);
  if (HeldTree* counting = tree()) counting->held_bytes_ -= count;
}

// The file's size does not change, only where its end lies: with size 1000 and a tail of 200,
// UsedSize is 800 before and 1000 after. A failure leaves it at 800 and keeps the tail.
IoStatus HeldTree::Inode::HandOnTail() {
  Spill& spilled_to = *spill();
  std::vector<char>& tail = spilled_to.tail;
  if (spilled_to.file == nullptr) return IoStatus::Error(IoError::kOther);
  if (tail.empty()) return IoStatus::Ok();
  const IoStatus handed = spilled_to.file->Append(std::string_view(tail.data(), tail.size()));
  if (!handed.ok()) {
    // The failed append may have written part of the tail. With the file closed, a later call
    // fails at the check above instead of appending the same bytes behind that part.
    spilled_to.file.reset();
    return handed;
  }
  DropFromTail(tail.size());
  return IoStatus::Ok();
}

class HeldTree::HeldReadable : public ReadableFile {
 public:
  // The count has 16 bits and is not checked here: whoever opens a reader on a shared inode asks
  // CanOpenReader first.
  explicit HeldReadable(InodeRef inode) : inode_(std::move(inode)) { ++inode_->readers; }
  ~HeldReadable() override { --inode_->readers; }
  HeldReadable(const HeldReadable&) = delete;
  HeldReadable& operator=(const HeldReadable&) = delete;

  IoStatus Size(std::uint64_t* size) override {
    *size = inode_->bytes.size();
    return IoStatus::Ok();
  }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    // The view is taken anew at each call, because the inode's bytes may have been replaced since
    // the last one.
    const std::string_view bytes = inode_->View();
    *delivered = 0;
    // Reading at or past the end succeeds with nothing delivered. Of 10 bytes, a read of 4 at
    // offset 8 delivers 2.
    if (offset < bytes.size()) {
      *delivered = std::min<std::size_t>(dst.size(), bytes.size() - offset);
      std::memcpy(dst.data(), bytes.data() + offset, *delivered);
    }
    return IoStatus::Ok();
  }
  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = inode_->stamp;
    return IoStatus::Ok();
  }
  bool InMemory() const override { return true; }

 private:
  InodeRef inode_;
};

// A spilled file, read from its bytes on disk. While it is open, the write-back leaves the spill
// where it is.
class HeldTree::SpillReadable : public ReadableFile {
 public:
  SpillReadable(InodeRef inode, std::unique_ptr<ReadableFile> spill)
      : inode_(std::move(inode)), spill_(std::move(spill)) {
    ++inode_->readers;
  }
  // The body runs before the members go, so the count falls while this reader's own reference
  // still keeps the inode alive.
  ~SpillReadable() override { --inode_->readers; }
  SpillReadable(const SpillReadable&) = delete;
  SpillReadable& operator=(const SpillReadable&) = delete;

  IoStatus Size(std::uint64_t* size) override { return spill_->Size(size); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    return spill_->ReadAt(offset, dst, delivered);
  }
  // The stamp is the one the program's changes gave the file, not that of the temporary file the
  // bytes are read from.
  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = inode_->stamp;
    return IoStatus::Ok();
  }

 private:
  InodeRef inode_;
  std::unique_ptr<ReadableFile> spill_;
};

// A file on disk, read through a handle that the tree keeps open for the next reader of it. Its
// size and stamp are asked once: the handle is closed before the file changes.
class HeldTree::KeptReadable : public ReadableFile {
 public:
  explicit KeptReadable(std::shared_ptr<KeptFile> kept) : kept_(std::move(kept)) {}

  // The answer is kept in the KeptFile, so all readers that share the handle share it too.
  IoStatus Size(std::uint64_t* size) override {
    return Once(kept_->size, size, &ReadableFile::Size);
  }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    return kept_->file->ReadAt(offset, dst, delivered);
  }
  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    return Once(kept_->stamp, stamp, &ReadableFile::ModificationStamp);
  }

 private:
  // The answer known, or the file's answer, then kept.
  IoStatus Once(std::optional<std::uint64_t>& known, std::uint64_t* value,
                IoStatus (ReadableFile::*ask)(std::uint64_t*)) {
    if (!known) {
      // Called through a pointer to a virtual member, this reaches the override of the file
      // actually opened. A failure is not kept, and the next call asks again.
      const IoStatus status = (kept_->file.get()->*ask)(value);
      if (!status.ok()) return status;
      known = *value;
    }
    *value = *known;
    return IoStatus::Ok();
  }

  std::shared_ptr<KeptFile> kept_;
};

std::unique_ptr<ReadableFile> HeldTree::OpenHeld(InodeRef inode) {
  return std::make_unique<HeldReadable>(std::move(inode));
}

HeldTree::HeldTree(Env& disk, bool fold_names, Hooks hooks)
    : disk_(disk), fold_names_(fold_names), hooks_(std::move(hooks)), pool_(new InodePool(this)) {}

HeldTree::~HeldTree() {
  // Before Orphan: dropping a spill finds it through the inode's tree, which is null from then on.
  DropSpills();
  // Held files may outlive their names here; their bytes are no longer counted.
  pool_->Orphan();
  // Files still open keep their inodes through their own references; the pool goes with the last
  // of them, which may be in this loop.
  for (auto& [name, node] : nodes_) node.inode.reset();
}

// The result points into `spelled` or into `*key`, so both must outlive its use. With folded
// names, "Data.txt" and then "DATA.TXT" give one key, whose spelling stays "Data.txt".
std::string_view HeldTree::Matched(std::string_view spelled, std::string* key) {
  if (!fold_names_) return spelled;
  *key = FoldedName(spelled);
  spellings_.try_emplace(*key, spelled);
  return *key;
}

std::string_view HeldTree::ToChange(std::string_view spelled, std::string* key) {
  const std::string_view name = Matched(spelled, key);
  CloseKeptReaders(name);
  return name;
}

// Where no spelling was noted, the result is `name` itself and lives no longer than the caller's
// string.
std::string_view HeldTree::SpellingOf(std::string_view name) const {
  const auto it = spellings_.find(name);
  return it == spellings_.end() ? name : std::string_view(it->second);
}

// Unlike Matched, this notes no spelling: a mere question does not settle how the name is spelled
// later.
const HeldTree::Node* HeldTree::FindMatched(std::string_view spelled) const {
  return fold_names_ ? nodes_.Find(FoldedName(spelled)) : nodes_.Find(spelled);
}

HeldTree::NodeEntry& HeldTree::EntryOf(std::string_view name) {
  bool added = false;
  NodeEntry& entry = nodes_.GetEntry(name, &added);
  Node& node = entry.value;
  // Set before the directory is looked at, and for old nodes too: OpenForReading offers read-ahead
  // only for names that are not yet met.
  node.met = true;
  // A name met anew is none of the listing's, unless the listing is read only now and has it.
  if (added && DirOf(name) != nullptr) {
    node.known = true;
    // DirOf may have read the listing just now, and AddListed then marked this very node as
    // listed. So a name in the listing comes out as existing and on disk, any other as absent.
    node.exists = node.on_disk = node.listed;
  }
  return entry;
}

void HeldTree::DropIfAbsent(std::string_view name) {
  const Node* node = Find(name);
  // DirOf comes last, as it may read a listing. Without a listing to tell it again, the node's
  // answer would be lost, so the node stays.
  if (node == nullptr || !node->known || node->exists || node->on_disk || node->listed ||
      node->dirty || node->queued || node->inode != nullptr || DirOf(name) == nullptr) {
    return;
  }
  nodes_.Erase(name);
}

// A listing that failed is remembered like one that succeeded, so the disk is not asked again
// until AddDiskDir forgets the directory.
HeldTree::Dir* HeldTree::DirNamed(std::string_view dir_name) {
  if (last_dir_ != nullptr && dir_name == last_dir_name_)
    return last_dir_->listed ? last_dir_ : nullptr;
  auto it = dirs_.find(dir_name);
  if (it == dirs_.end()) {
    it = dirs_.emplace(std::string(dir_name), Dir()).first;
    Dir& dir = it->second;
    std::vector<std::string> names;
    dir.listing_status = disk_.ListDirectory(dir_name, &names);
    dir.listed = dir.listing_status.ok();
    nodes_.Reserve(nodes_.size() + names.size());
    for (std::string& entry : names) {
      std::string matched = fold_names_ ? FoldedName(entry) : entry;
      // The name is compared before it is moved away; from here on only `matched` is used.
      if (matched != entry) dir.spelled.emplace(matched, std::move(entry));
      AddListed(JoinedName(dir_name, matched));
    }
  }
  last_dir_name_ = dir_name;
  // Pointers to the map's elements survive later insertions; only erasing this entry would leave
  // it dangling, which AddDiskDir looks out for.
  last_dir_ = &it->second;
  return last_dir_->listed ? last_dir_ : nullptr;
}

HeldTree::Dir* HeldTree::DirOf(std::string_view name) { return DirNamed(ParentOf(name)); }

// Only after DirOf(name) has returned null: the directory must have its entry already, as the
// lookup is not checked.
IoStatus HeldTree::ListingStatusOf(std::string_view name) const {
  return dirs_.find(ParentOf(name))->second.listing_status;
}

// Marked as listed without asking the disk, so that a new name in it is known at once to be
// absent. The stamp of a new entry counts up from 0.
void HeldTree::AddHeldDir(std::string_view name) {
  Dir& made = dirs_[std::string(name)];
  made.listed = made.writable = made.stamp_known = true;
}

void HeldTree::AddDiskDir(std::string_view name) {
  if (const auto made_dir = dirs_.find(name); made_dir != dirs_.end()) {
    // Cleared before the erase; DirNamed would otherwise answer from the erased entry when the
    // same name is asked for next.
    if (last_dir_ == &made_dir->second) last_dir_ = nullptr;
    dirs_.erase(made_dir);
  }
  // Listed anew at its next use: what its entries were is forgotten.
  for (auto& [entry, node] : nodes_) {
    // Only the mark goes: `known` and `exists` stay, so files held in the directory are still seen
    // as before. The new listing sets the mark again where it applies.
    if (ParentOf(entry) == name) node.listed = false;
  }
  const auto parent = dirs_.find(ParentOf(name));
  // A parent not listed yet will find the new directory in its own listing.
  if (parent != dirs_.end() && parent->second.listed) {
    AddListed(name);
    ++parent->second.stamp;
  }
}

void HeldTree::AddListed(std::string_view name) {
  bool added = false;
  Node& node = nodes_.GetEntry(name, &added).value;
  // Set for old nodes as well. One for a file the program has deleted thus becomes an entry
  // without coming back to life.
  node.listed = true;
  // A node met before keeps what it tells.
  if (added) node.known = node.exists = node.on_disk = true;
}

// Walks all nodes, of every directory. The names are copies, so the caller may drop nodes while
// going through them.
std::vector<std::string> HeldTree::ListedEntries(std::string_view dir_name) const {
  std::vector<std::string> entries;
  for (const auto& [name, node] : nodes_) {
    if (node.listed && ParentOf(name) == dir_name) entries.emplace_back(FinalOf(name));
  }
  return entries;
}

bool HeldTree::ExistsInView(std::string_view name, Node* node) {
  if (node != nullptr && node->known) return node->exists;
  if (DirOf(name) != nullptr) {
    // Looked up again, since the call to DirOf may have read the listing and made the node.
    const Node* found = Find(name);
    return found != nullptr && found->listed;
  }
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  return disk_.Stat(name, &size, &stamp).ok();
}

// The directory's stamp moves only when the answer changes or was unknown, so setting the same
// state twice counts as one change.
void HeldTree::SetExists(std::string_view name, Node& node, bool exists) {
  const bool changed = !node.known || node.exists != exists;
  node.known = true;
  node.exists = exists;
  if (!changed) return;
  const auto dir = dirs_.find(ParentOf(name));
  if (dir != dirs_.end()) ++dir->second.stamp;
}

IoStatus HeldTree::OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file,
                                  bool* from_disk) {
  *from_disk = false;
  Node* node = Find(name);
  if (node != nullptr && node->inode != nullptr) {
    if (!node->inode->CanOpenReader()) return IoStatus::Error(IoError::kTooManyOpenFiles);
    if (const Inode::Spill* spilled = node->inode->spill()) {
      std::unique_ptr<ReadableFile> spill;
      // The tail is not in the temporary file. The caller must have handed it on for the reader to
      // see the whole file.
      const IoStatus opened = disk_.OpenForReading(spilled->temp, &spill);
      if (!opened.ok()) return opened;
      *file = std::make_unique<SpillReadable>(node->inode, std::move(spill));
      return IoStatus::Ok();
    }
    *file = std::make_unique<HeldReadable>(node->inode);
    return IoStatus::Ok();
  }
  if (node != nullptr && node->known && !node->exists) return IoStatus::Error(IoError::kNotFound);
  auto kept = std::find_if(kept_readers_.begin(), kept_readers_.end(),
                           [name](const KeptReader& reader) { return reader.name == name; });
  // Three readings show the steps: the first notes the name, the second opens the file and keeps
  // the handle, and the third comes here and opens nothing.
  if (kept != kept_readers_.end()) {
    // The most recent last, so that a file read at every record stays.
    std::rotate(kept, kept + 1, kept_readers_.end());
    // rotate moved the entry to the end, so [A, B, C] with A read is now [B, C, A], and the
    // iterator must follow it.
    kept = kept_readers_.end() - 1;
    if (kept->file != nullptr) {
      *file = std::make_unique<KeptReadable>(kept->file);
      return IoStatus::Ok();
    }
  }
  std::unique_ptr<ReadableFile> opened_file;
  // A name the tree has never met, nor read, stands on disk as its directory was listed.
  std::optional<IoStatus> read_ahead;
  // A name already noted was read before, so it goes straight to the disk even if it has no node.
  if ((node == nullptr || !node->met) && kept == kept_readers_.end())
    read_ahead = hooks_.read_ahead(name, &opened_file);
  const IoStatus opened = read_ahead ? *read_ahead : disk_.OpenForReading(name, &opened_file);
  if (opened.code == IoError::kNotFound) {
    Node& missing = NodeOf(name);
    missing.known = true;
    missing.exists = missing.on_disk = false;
  }
  if (!opened.ok()) {
    // A name that no longer opens gives up its place among the few that are kept.
    if (kept != kept_readers_.end()) kept_readers_.erase(kept);
    return opened;
  }
  *from_disk = true;
  if (kept == kept_readers_.end()) {
    // Read for the first time: only noted, as most files are read once.
    if (kept_readers_.size() == kKeptReaders) kept_readers_.erase(kept_readers_.begin());
    kept_readers_.push_back(KeptReader{std::string(name), nullptr});
    *file = std::move(opened_file);
    return IoStatus::Ok();
  }
  kept->file = std::make_shared<KeptFile>(std::move(opened_file));
  *file = std::make_unique<KeptReadable>(kept->file);
  return IoStatus::Ok();
}

// The '/' test keeps neighbours apart: for "a/b" it takes "a/b" and "a/b/c", but not "a/bc".
void HeldTree::CloseKeptReaders(std::string_view name) {
  std::erase_if(kept_readers_, [name](const KeptReader& reader) {
    return reader.name.starts_with(name) &&
           (reader.name.size() == name.size() || reader.name[name.size()] == '/');
  });
}

IoStatus HeldTree::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  Node* node = Find(name);
  if (node != nullptr) {
    if (node->inode != nullptr) {
      *size = node->inode->Size();
      *stamp = node->inode->stamp;
      return IoStatus::Ok();
    }
    // Only a known absence ends here. A file known to exist, but whose size and stamp are not
    // known, is still asked of the disk.
    if (node->known && !node->exists) return IoStatus::Error(IoError::kNotFound);
    if (node->stat_known) {
      *size = node->size;
      *stamp = node->stamp;
      return IoStatus::Ok();
    }
  }
  const IoStatus status = disk_.Stat(name, size, stamp);
  if (status.ok() || status.code == IoError::kNotFound) {
    Node& seen = NodeOf(name);
    seen.known = true;
    seen.exists = seen.on_disk = status.ok();
    // A size of 2^48 or more does not fit the node's field: the remainder stored below is then
    // never used, as stat_known stays false.
    seen.stat_known = status.ok() && *size < Node::kMostKnownSize;
    seen.size = *size % Node::kMostKnownSize;
    seen.stamp = *stamp;
  }
  return status;
}

IoStatus HeldTree::ListDirectory(std::string_view dir_name, std::vector<std::string>* names) {
  Dir* dir = DirNamed(dir_name);
  if (dir == nullptr) return disk_.ListDirectory(dir_name, names);
  // The files that exist as the nodes know them: an entry of the listing spelled as on disk, a
  // name met first as it was first reached.
  names->clear();
  for (const auto& [name, node] : nodes_) {
    // `exists` decides, not `listed`: new files held in memory appear, and deleted ones do not,
    // even while they still stand on disk.
    if (!node.exists || ParentOf(name) != dir_name) continue;
    const std::string_view final = FinalOf(name);
    const auto spelling = node.listed ? dir->spelled.find(std::string(final)) : dir->spelled.end();
    if (spelling != dir->spelled.end()) {
      names->push_back(spelling->second);
    } else {
      // A listed entry without a noted spelling stands on disk exactly as matched.
      names->emplace_back(FinalOf(node.listed ? name : SpellingOf(name)));
    }
  }
  return IoStatus::Ok();
}

// The disk gives the first stamp only; later changes raise it in SetExists and AddDiskDir. A
// failed query is tried again at the next call.
IoStatus HeldTree::DirectoryStamp(std::string_view dir_name, std::uint64_t* stamp) {
  Dir* dir = DirNamed(dir_name);
  if (dir == nullptr) return disk_.DirectoryStamp(dir_name, stamp);
  if (!dir->stamp_known) {
    const IoStatus status = disk_.DirectoryStamp(dir_name, &dir->stamp);
    if (!status.ok()) return status;
    dir->stamp_known = true;
  }
  *stamp = dir->stamp;
  return IoStatus::Ok();
}

// An empty held file gives an empty view, while a spilled one gives nullopt, as its bytes are not
// in memory. The view lasts only until the file's bytes change.
std::optional<std::string_view> HeldTree::HeldFile(std::string_view spelled) const {
  const Node* node = FindMatched(spelled);
  if (node == nullptr || node->inode == nullptr || node->inode->spilled) return std::nullopt;
  return node->inode->View();
}

std::vector<std::string> HeldTree::HeldNames() const {
  std::vector<std::string> keys;
  for (const auto& [name, node] : nodes_) {
    if (node.inode != nullptr) keys.emplace_back(name);
  }
  // Sorted by the names as matched, before the spellings replace them, so the order does not
  // depend on the case of the spellings.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const std::string& key : keys) names.emplace_back(SpellingOf(key));
  return names;
}

// A file made and deleted in memory alone is not counted as removed, for nothing of that name
// stands on disk.
bool HeldTree::IsRemoved(std::string_view spelled) const {
  const Node* node = FindMatched(spelled);
  return node != nullptr && node->known && !node->exists && node->on_disk;
}

// Neither this nor TakeSpill changes held_bytes_: the bytes of a tail that moves in or out with
// the spill are the caller's to count.
void HeldTree::AddSpill(Inode& inode, std::unique_ptr<Inode::Spill> spill) {
  spills_[&inode] = std::move(spill);
  inode.spilled = true;
}

// Needs a spilled inode, as the lookup is not checked.
std::unique_ptr<HeldTree::Inode::Spill> HeldTree::TakeSpill(Inode& inode) {
  const auto spill = spills_.find(&inode);
  std::unique_ptr<Inode::Spill> taken = std::move(spill->second);
  spills_.erase(spill);
  inode.spilled = false;
  return taken;
}

void HeldTree::DropSpill(Inode& inode) {
  if (!inode.spilled) return;
  // The tail is taken off the count first, while the spill can still be reached through the inode.
  inode.DropFromTail(inode.spill()->tail.size());
  const std::unique_ptr<Inode::Spill> spill = TakeSpill(inode);
  // Closed before the hook hears of it, so that the temporary file is no longer open for writing
  // when the hook deals with its name.
  spill->file.reset();
  hooks_.drop_spill(spill->temp);
}

// Each DropSpill erases its entry from the map, so the loop starts again from the first one
// instead of holding an iterator.
void HeldTree::DropSpills() {
  while (!spills_.empty()) DropSpill(*spills_.begin()->first);
}

}  // namespace storage
