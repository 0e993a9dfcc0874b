// The files a run holds in memory, and what is known of every name and directory it has met: an
// overlay of the disk, which it reads (listings, stats, files) but never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "storage/file_bytes.h"
#include "storage/name_table.h"
#include "storage/seam_names.h"

namespace storage {

// The overlay beneath WriteBackEnv, which decides what of it reaches the disk, and when. Reads,
// Stat and the directory queries are answered from what it holds and knows; the rest is asked of
// the disk once. Names are as they stand on disk; with folded names, every spelling of a name in
// ASCII letters of either case is one name, which keeps the spelling it was first reached by.
//
// A file of the disk read again (a memo file read at every record) keeps its handle open for its
// next reading. A call that changes a file must name it through ToChange, which closes those
// handles first: the change may reach the disk while they are open, and a handle kept past it
// would read the old bytes.
//
// Not thread-safe: the program's thread owns it.
class HeldTree {
 public:
  // The bytes of one file, shared by its name and its open files as a file system's inode is.
  // They are held in memory, or (spilled) wait on disk under a temporary name.
  struct Inode {
    // An inode of a tree's pool, whose tree counts the bytes as held; or one of bytes that are
    // not held (read ahead), on the heap.
    explicit Inode(bool in_pool) : pooled(in_pool) {}
    ~Inode();
    Inode(const Inode&) = delete;
    Inode& operator=(const Inode&) = delete;

    void Resize(std::size_t size);
    void Take(FileBytes taken);
    // The bytes become a copy of `taken`, in a block of their size.
    void Take(std::string_view taken) { Take(FileBytes(taken)); }
    std::uint64_t Size() const { return spilled ? spill()->size : bytes.size(); }
    // The spill's tail, which counts as held: `data` goes on it; the last `count` bytes go from
    // it again; it is handed on to the disk. Where the disk fails that, the spill's file is
    // closed, and the spill is of no further use but to take back its bytes before the tail
    // (Spill::UsedSize), and the tail.
    void AddToTail(std::string_view data);
    void DropFromTail(std::size_t count);
    IoStatus HandOnTail();
    std::string_view View() const { return bytes.view(); }
    // Whether one more file may be opened on the bytes: the counts of open files are narrow.
    bool CanOpenReader() const { return readers < kMostOpen; }
    bool CanOpenWriter() const { return writers < kMostOpen; }

    static constexpr std::uint16_t kMostOpen = UINT16_MAX;

    // The tree that counts the bytes; null for bytes not held, and once the tree has ended.
    HeldTree* tree() const;
    // Ends the inode and gives its memory back.
    static void Free(Inode* inode);

    FileBytes bytes;
    std::uint64_t stamp = 0;
    // Spilled bytes: their temporary name, open at their end for the next ones, and their size.
    // The last bytes wait in `tail` until there are many, or a reader opens the file: a file
    // appended at every record then takes a write to the disk only now and then. Few files
    // spill, and every file has an inode: this lies apart, in the tree.
    struct Spill {
      // The bytes on disk that belong to the file: any past them are of a hand-over that failed.
      std::uint64_t UsedSize() const { return size - tail.size(); }

      std::string temp;
      std::unique_ptr<WritableFile> file;  // null once a hand-over failed
      std::uint64_t size = 0;
      std::vector<char> tail;
    };
    // The spill, while the bytes are spilled (`bytes` is empty then); it lies in the tree.
    Spill* spill() const;
    std::uint32_t owners : 30 = 0;  // the InodeRefs to it
    std::uint32_t pooled : 1 = 0;   // of a tree's pool, not of the heap
    std::uint32_t spilled : 1 = 0;
    std::uint16_t writers = 0;
    std::uint16_t readers = 0;  // open for reading: a file read stays where it is
  };

  // An owner of an inode: its name's node, and each file open on it. The count lies in the
  // inode, whose place in its tree's pool takes 32 bytes: a shared pointer would add a count
  // block of its own on the heap, and take 8 bytes more in every node. Only the program's thread
  // owns inodes, so the count needs no atomic steps.
  class InodeRef {
   public:
    InodeRef() = default;
    // Bytes held by `counted_by`, or (null) bytes not held.
    static InodeRef Make(HeldTree* counted_by);
    InodeRef(const InodeRef& other) : inode_(other.inode_) {
      if (inode_ != nullptr) ++inode_->owners;
    }
    InodeRef(InodeRef&& other) noexcept : inode_(std::exchange(other.inode_, nullptr)) {}
    InodeRef& operator=(InodeRef other) noexcept {
      std::swap(inode_, other.inode_);
      return *this;
    }
    ~InodeRef() { reset(); }

    void reset() {
      Inode* const inode = std::exchange(inode_, nullptr);
      if (inode != nullptr && --inode->owners == 0) Inode::Free(inode);
    }
    Inode* operator->() const { return inode_; }
    Inode& operator*() const { return *inode_; }
    bool operator==(std::nullptr_t) const { return inode_ == nullptr; }

   private:
    explicit InodeRef(Inode* inode) : inode_(inode) { ++inode_->owners; }
    Inode* inode_ = nullptr;
  };

  // What is known of one name. Names of a directory that could be listed are always known to
  // exist or not; `inode` is set while the file is held.
  // One of these for every name met, tens of thousands of them: the flags lie together in bits.
  struct Node {
    bool known : 1 = false;       // `exists` holds the answer
    bool exists : 1 = false;      // the file exists as the program sees it
    bool on_disk : 1 = false;     // a file of this name stands on disk (when known)
    bool writable : 1 = false;    // the disk lets the file be written (asked once)
    bool removable : 1 = false;   // the disk lets the name go (asked once, when holding only)
    bool dirty : 1 = false;       // the held bytes are not on disk yet
    bool queued : 1 = false;      // waiting to be written back
    bool stat_known : 1 = false;  // size and stamp of the file on disk, for Stat (below)
    bool read_stamp_known : 1 = false;
    bool read_print_known : 1 = false;
    // An entry of its directory's listing as read, less the names the layer removed from the
    // disk since: every entry has a node from the listing on, and keeps it.
    bool listed : 1 = false;
    bool met : 1 = false;  // asked for by name (EntryOf), not only listed
    // The size of the file on disk (when stat_known): it shares a word with the flags, which
    // leaves the node 40 bytes where the compiler packs bitfields of both types together (not on
    // Windows, whose layout gives the flags a word of their own: 48 bytes there). A size from
    // kMostKnownSize on is asked of the disk each time.
    std::uint64_t size : 48 = 0;
    // The print of the bytes first read (when read_print_known), where they were had whole (read
    // ahead, or adopted): a file to be written back with bytes of that print is compared with
    // the disk's, and left as it stands when they are the same.
    std::uint64_t read_print = 0;
    // The stamp of the file on disk when it was first read (when read_stamp_known): the
    // write-back leaves a file that another program changed since as it stands.
    std::uint64_t read_stamp_value = 0;
    InodeRef inode;
    std::uint64_t stamp = 0;

    static constexpr std::uint64_t kMostKnownSize = std::uint64_t{1} << 48;

    // A hash of the bytes and their size together.
    static std::uint64_t PrintOf(std::string_view bytes) {
      return std::hash<std::string_view>{}(bytes) ^ (bytes.size() * 0x9E3779B97F4A7C15);
    }
    std::optional<std::uint64_t> ReadStamp() const {
      return read_stamp_known ? std::optional<std::uint64_t>(read_stamp_value) : std::nullopt;
    }
    // Notes the stamp of the file on disk as first read, unless one is noted already.
    void NoteReadStamp(std::uint64_t disk_stamp) {
      if (read_stamp_known) return;
      read_stamp_known = true;
      read_stamp_value = disk_stamp;
    }
    // What was read is no longer what stands under the name.
    void ForgetRead() { read_stamp_known = read_print_known = false; }
    // Notes the bytes first read, whole, and their stamp.
    void NoteRead(std::string_view bytes, std::uint64_t disk_stamp) {
      if (read_stamp_known) return;
      NoteReadStamp(disk_stamp);
      read_print_known = true;
      read_print = PrintOf(bytes);
    }
  };

  // A directory, whose entries on disk are the nodes `listed` under it.
  struct Dir {
    bool listed = false;  // the listing was read; false when it could not be
    IoStatus listing_status;
    // The entries' spellings on disk, by the names as matched; kept when these differ.
    std::unordered_map<std::string, std::string> spelled;
    bool writable = false;  // a new file was created in it
    bool stamp_known = false;
    std::uint64_t stamp = 0;  // the directory's stamp on disk, then one more for every change
  };

  struct Hooks {
    // The first reading of a file of the disk the tree has never met: the opening's result when
    // the hook opened it (read ahead), nullopt to open it on the disk.
    std::function<std::optional<IoStatus>(std::string_view name,
                                          std::unique_ptr<ReadableFile>* file)>
        read_ahead;
    // Called when a spill is dropped, with its temporary name, the file closed.
    std::function<void(std::string_view temp)> drop_spill;
  };

  // `disk` must outlive the tree.
  HeldTree(Env& disk, bool fold_names, Hooks hooks);
  ~HeldTree();
  HeldTree(const HeldTree&) = delete;
  HeldTree& operator=(const HeldTree&) = delete;

  // The name as matched (`spelled` itself, or its folded form in `*key`), for a query.
  std::string_view Matched(std::string_view spelled, std::string* key);
  // The name as matched, of a file or directory a call is about to change.
  std::string_view ToChange(std::string_view spelled, std::string* key);
  // The spelling of the name as matched `name`.
  std::string_view SpellingOf(std::string_view name) const;

  using NodeEntry = NameTable<Node>::Entry;

  Node* Find(std::string_view name) { return nodes_.Find(name); }
  const Node* FindMatched(std::string_view spelled) const;
  Node& NodeOf(std::string_view name) { return EntryOf(name).value; }
  // The node of `name` with its name, which stay in place until DropIfAbsent drops them.
  NodeEntry& EntryOf(std::string_view name);
  // Drops the node of `name` where it tells nothing that NodeOf would not tell again from the
  // listing: no file of the name, on disk or held, and nothing waiting for it. A file made under
  // a temporary name and renamed in place leaves such a node, one for every file a run replaces.
  void DropIfAbsent(std::string_view name);
  NameTable<Node>& nodes() { return nodes_; }

  // The directory `dir_name`, its disk listing read at the first call; null when it cannot be
  // listed.
  Dir* DirNamed(std::string_view dir_name);
  // The entries of the listing of `dir_name` (listed, so that DirNamed gave it), as matched.
  std::vector<std::string> ListedEntries(std::string_view dir_name) const;
  // The directory of the file `name`.
  Dir* DirOf(std::string_view name);
  // Why the directory of `name` could not be listed.
  IoStatus ListingStatusOf(std::string_view name) const;
  // A directory made in memory only: empty, and taking new files.
  void AddHeldDir(std::string_view name);
  // A directory made on disk: listed anew at its next use, and an entry of its parent.
  void AddDiskDir(std::string_view name);

  // Whether the file exists as the program sees it.
  bool ExistsInView(std::string_view name, Node* node);
  void SetExists(std::string_view name, Node& node, bool exists);
  // A stamp for a change made in memory: apart from any stamp the disk gives.
  std::uint64_t NextStamp() { return ++next_stamp_ | kHeldStampBit; }

  // `*from_disk` tells whether the file was opened on the disk now (or read ahead), not answered
  // from memory or through a handle kept open.
  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file,
                          bool* from_disk);
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp);
  IoStatus ListDirectory(std::string_view dir_name, std::vector<std::string>* names);
  IoStatus DirectoryStamp(std::string_view dir_name, std::uint64_t* stamp);

  // The bytes held in memory now.
  std::uint64_t held_bytes() const { return held_bytes_; }
  std::optional<std::string_view> HeldFile(std::string_view spelled) const;
  std::vector<std::string> HeldNames() const;
  bool IsRemoved(std::string_view spelled) const;

  // A reader of bytes that are no file's (read ahead).
  static std::unique_ptr<ReadableFile> OpenHeld(InodeRef inode);
  bool folds_names() const { return fold_names_; }

  // Notes the inode's bytes as spilled, or as no longer (the spill, and its temporary file, the
  // caller's), or drops its spill (the temporary file goes), or every spill left.
  bool has_spills() const { return !spills_.empty(); }
  std::size_t spill_count() const { return spills_.size(); }
  void AddSpill(Inode& inode, std::unique_ptr<Inode::Spill> spill);
  std::unique_ptr<Inode::Spill> TakeSpill(Inode& inode);
  void DropSpill(Inode& inode);
  void DropSpills();

 private:
  class InodePool;
  class HeldReadable;
  class SpillReadable;
  class KeptReadable;

  // A handle kept open after a file on disk was read again, for its next reading, and what it
  // told of the file.
  struct KeptFile {
    explicit KeptFile(std::unique_ptr<ReadableFile> opened) : file(std::move(opened)) {}
    std::unique_ptr<ReadableFile> file;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> stamp;
  };
  struct KeptReader {
    std::string name;
    std::shared_ptr<KeptFile> file;  // null for a file read once so far
  };

  // Hashes names as strings and views alike, so that a lookup makes no string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  template <typename T>
  using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

  static constexpr std::uint64_t kHeldStampBit = std::uint64_t{1} << 63;
  // Enough for a file read at every record beside the files each record reads once.
  static constexpr std::size_t kKeptReaders = 8;

  // Closes the handles kept for the file `name`, or for the files under it.
  void CloseKeptReaders(std::string_view name);
  // Notes `name` as an entry of its directory's listing.
  void AddListed(std::string_view name);

  Env& disk_;
  bool fold_names_;
  Hooks hooks_;
  // Where the held files' inodes lie; it outlives the tree while some file is open past it.
  InodePool* pool_;
  // The first spelling of each folded name.
  ByName<std::string> spellings_;
  NameTable<Node> nodes_;
  ByName<Dir> dirs_;
  // The directory asked for last, which most calls ask for again.
  std::string last_dir_name_;
  Dir* last_dir_ = nullptr;
  std::uint64_t held_bytes_ = 0;
  std::uint64_t next_stamp_ = 0;
  // The files read from the disk lately, the most recent last.
  std::vector<KeptReader> kept_readers_;
  std::map<Inode*, std::unique_ptr<Inode::Spill>> spills_;
};

}  // namespace storage
