// A write-back layer: the files a run writes are held in memory and reach the disk once, not at
// every change. Everything else passes through to the Env below. What is held, and what is known
// of the disk's names, is the overlay (HeldTree); this layer is the policy over it: what the disk
// is asked at each call, and what is written back when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "storage/file_prefetch.h"
#include "storage/file_replacer.h"
#include "storage/held_tree.h"
#include "storage/seam_names.h"

namespace storage {

// Takes names as they stand on disk (put a NameResolvingEnv above it for the programs' names;
// its ListDirectory and DirectoryStamp show the files held here). The run must hold its
// directories exclusively: what the layer has seen of them, it trusts.
//
// - A file that is created, appended to, overwritten, cut or renamed onto is held in memory from
//   then on, with a file system's own semantics: open files share the bytes of their file, a
//   rename moves them to the new name. Reads of a held file, Stat and the directory queries are
//   answered from memory; other files are read from the disk below, and their Stat is asked once.
//   A file read from the disk again keeps its handle open for its next reading (a memo file read
//   at every record), until the layer changes the file.
// - Where the disk decides whether an operation succeeds, it is asked when the operation is made:
//   the first creation of a new name in a directory is made on disk (then removed again), so a
//   missing or read-only directory fails at that moment; a creation over a file that stands on
//   disk is judged there (Env::CheckCreatable) without emptying it, so that the file keeps its
//   bytes until the write-back replaces it whole; the first append to, overwrite or cut of one
//   opens it for appending first.
// - The budget bounds the bytes held and those read ahead together. A file written on at its end
//   past what may be held is not held whole: its bytes go on to a temporary file on disk, which
//   takes its place at the write-back, and which is read from there until then. Nor is a file
//   appended to past kMostHeldAppended, whatever the budget: its last bytes wait in memory until
//   they are kSpillTail, a reading opens it, or the write-back puts it in place.
// - Write-back: each changed file is written once, when Finish is called, when the held bytes pass
//   the budget or the files spilled pass kMostSpills (oldest change first), and before Exit, unless
//   the break key was pressed. A file that exists on disk is replaced whole through a FileReplacer:
//   a temporary file (Options::temp_name, made free of other files) receives the bytes and takes
//   the old file's place in one atomic step; a refused replacement is reported
//   (Options::on_refused) and keeps the old file. A file whose bytes on disk are the bytes to be
//   written back is left as it stands. A new file is created and written directly. Files of rank
//   kFirst are written before all others and in place; files of rank kLast after all others, once
//   the file systems of the new files written have synced, and they are never written early. Files
//   renamed or removed away are then removed from the disk.
// - With Options::write_back false nothing is ever written (holding only): the layer holds every
//   change and leaves the disk as it was, creations included (a new name needs only a directory
//   that can be listed, or one made through the layer, which then exists in memory only). Where
//   the disk decides whether a name may go (a Remove, both names of a Rename), the layer holding
//   only asks it (Env::CheckRemovable) and refuses what the disk would refuse. Its directory lock
//   holds nothing on disk. With Options::names_ignore_case, names match as a file system that
//   ignores the case of ASCII letters matches them: every spelling of a held or removed file is
//   that file, which keeps the spelling it was first reached by (the disk is asked by one spelling
//   for all, the same file to such a disk).
// - The files of a directory named by Options::read_ahead are read in the background, ahead of
//   their first reads, until the write-back at Finish; what the program sees is the same.
// - The console: when it is no terminal, whole lines are gathered into larger writes, handed on
//   before a pause, a write to standard output, the write-back and the exit.
//
// Not thread-safe: the program's thread owns it; what it starts in the background, and why no two
// threads touch one file, is in concurrency.md.
class WriteBackEnv : public EnvWrapper {
 public:
  // Enough that an installation of 200,000 DDA files of a few KiB is held whole.
  static constexpr std::uint64_t kDefaultBudgetBytes = std::uint64_t{1} << 30;

  // A file appended to spills past this many bytes, whatever the budget: a file appended at
  // every record and seldom read whole (the DDA table) needs none of its bytes in memory but
  // its last kSpillTail, which go to the disk together.
  static constexpr std::uint64_t kMostHeldAppended = std::uint64_t{1} << 20;
  static constexpr std::size_t kSpillTail = std::size_t{64} << 10;
  // Past this many spilled files, the oldest changes are written back as past the budget: each
  // spill keeps its temporary file open, and a run may have few files open (a budget smaller
  // than its DDA files spills every one of them).
  static constexpr std::size_t kMostSpills = 16;

  enum class Rank { kFirst, kNormal, kLast };

  struct Options {
    std::uint64_t budget_bytes = kDefaultBudgetBytes;
    bool write_back = true;
    // Holding only: names match without regard to the case of ASCII letters (as Windows
    // matches them).
    bool names_ignore_case = false;
    // The write-back order of a file, by its name on disk.
    std::function<Rank(std::string_view name)> rank = [](std::string_view) {
      return Rank::kNormal;
    };
    // The name of the temporary file that replaces `name` on disk.
    std::function<std::string(std::string_view name)> temp_name = [](std::string_view name) {
      return std::string(name) + "$";
    };
    // Called with the failure of a write-back made before Finish (the budget was passed); must
    // not return.
    std::function<void(IoStatus)> on_failure = [](IoStatus) {};
    // Called between the files of a write-back; may end the program.
    std::function<void()> between_files = [] {};
    // Called when the rename that replaces the file `name` is refused (kAccessDenied); the old
    // file stays as it is, and the write-back goes on.
    std::function<void(std::string_view name)> on_refused = [](std::string_view) {};
    // Called when a file read from the disk is found changed there by another program (or no
    // longer a file) when it is written back: it is not replaced, and the write-back goes on.
    std::function<void(std::string_view name)> on_changed = [](std::string_view) {};
    // Whether the files of the directory `dir` (its name on disk) are read ahead: at the first
    // read of one of them from the disk, all of them start being read in the background
    // (FilePrefetch), and the first read of each takes its bytes from there.
    std::function<bool(std::string_view dir)> read_ahead = [](std::string_view) { return false; };
    // Files written before each atomic step that puts them in place (FileReplacer::Options).
    std::size_t replace_batch = FileReplacer::Options().batch;
  };

  // `target` must outlive the layer.
  WriteBackEnv(Env& target, Options options);
  ~WriteBackEnv() override;
  WriteBackEnv(const WriteBackEnv&) = delete;
  WriteBackEnv& operator=(const WriteBackEnv&) = delete;

  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override;
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) override;
  // Holding only, the layer asks the disk whether the name may go, as the disk would judge its
  // removal, and refuses what the disk would refuse.
  IoStatus Remove(std::string_view name) override;
  // Holding only, the layer asks the disk as Remove does, for both names.
  IoStatus Rename(std::string_view from, std::string_view to) override;
  // A file held in memory only may go; one on disk as the disk judges it.
  IoStatus CheckRemovable(std::string_view name) override;
  // Held files have no bits of their own: a file replaced at the write-back takes those of the
  // file it replaces there (FileReplacer). Nothing to do here.
  IoStatus CopyPermissions(std::string_view, std::string_view) override { return IoStatus::Ok(); }
  bool CopiesPermissions() override { return false; }
  // Swaps the held bytes of the two files, as the disk swaps the files; the layer holding only asks
  // the disk as Remove does, for both names.
  IoStatus Exchange(std::string_view first, std::string_view second) override;
  // Holding only, the layer has nothing to make durable; the write-back end holds its changes until
  // it writes them back, so it cannot make them durable before (kNotSupported); once Finish has
  // written everything back, the disk syncs.
  IoStatus SyncFileSystem(std::string_view dir) override;
  IoStatus MakeDirectory(std::string_view name) override;
  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  IoStatus LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) override;

  Console& GetConsole() override;
  IoStatus WriteStandardOutput(std::string_view bytes) override;
  void SleepForMilliseconds(int milliseconds) override;
  // Writes everything back first (see above); a failure of that write-back is not reported, since
  // the program is ending with an error of its own.
  [[noreturn]] void Exit(int code) override;

  // Hands on the gathered console lines, then writes every change back. The first failure ends
  // the write-back (the files already written stay whole) and is returned.
  IoStatus Finish();

  // The bytes held in memory now.
  std::uint64_t HeldBytes() const { return tree_.held_bytes(); }
  // The bytes of the file `name` as held; nullopt when it is not held (as on disk, or absent).
  std::optional<std::string_view> HeldFile(std::string_view name) const {
    return tree_.HeldFile(name);
  }
  // The names of the files held, in byte order of the names as matched.
  std::vector<std::string> HeldNames() const { return tree_.HeldNames(); }
  // True when the file was removed or renamed away and stands on disk still (not yet written
  // back, or never, when holding only).
  bool IsRemoved(std::string_view name) const { return tree_.IsRemoved(name); }

 private:
  using Inode = HeldTree::Inode;
  using InodeRef = HeldTree::InodeRef;
  using Node = HeldTree::Node;
  using Dir = HeldTree::Dir;
  using NodeEntry = HeldTree::NodeEntry;
  class HeldWritable;
  class GatheringConsole;

  // Makes `node` held with the bytes on disk, after checking that the file can be written.
  IoStatus Adopt(std::string_view name, Node& node);
  // Makes an existing file held, adopting it from the disk unless it is held already; kNotFound
  // when it does not exist as the program sees it.
  IoStatus Hold(std::string_view name, Node& node);
  // Whether the disk lets a file of this name be written; asked once per file and directory.
  IoStatus CheckWritable(std::string_view name, Node& node);
  // Whether the disk lets the name go (a name it does not have goes); asked once per file.
  IoStatus AskRemovable(std::string_view name, Node& node);
  void MarkChanged(NodeEntry& entry);
  // How a writer came to its file, which tells where it writes.
  enum class Opening { kCreated, kAppending, kWriting };
  IoStatus OpenWriter(NodeEntry& entry, Opening opening, std::unique_ptr<WritableFile>* file);
  // Opens an existing file (held, or adopted from the disk) for appending or for writing at its
  // start.
  IoStatus OpenExisting(std::string_view spelled, Opening opening,
                        std::unique_ptr<WritableFile>* file);
  void AfterChange();
  IoStatus Evict();
  // Writes one file's held bytes to disk, or removes a file that went away; a file that is
  // replaced is in place once the replacer has finished.
  IoStatus WriteBack(std::string_view name, Node& node, bool drop);
  // Whether the file on disk holds these bytes already, so that it need not be replaced; asked of
  // the disk only where the bytes first read were the same.
  bool StandsOnDisk(std::string_view name, const Node& node, std::string_view bytes);
  // Puts the spilled bytes of a file in its place: a new file is renamed there, an old one is
  // replaced with the replacer's next batch, or at once for a file of the last rank.
  IoStatus PlaceSpill(std::string_view name, Node& node, Rank rank);
  // Moves the bytes of a file written on at its end past SpillLimit to a temporary file on disk
  // that takes its next bytes, until the write-back puts it in place. Where the disk refuses,
  // the bytes stay held.
  void Spill(std::string_view name, Inode& inode);
  // Brings a spilled file's bytes back to be held, for a change other than at its end.
  IoStatus Unspill(Inode& inode);
  // Before a reading, which reads a spill from the disk: its tail handed on, or (where the disk
  // failed that) its bytes held again.
  IoStatus SettleSpill(Inode& inode);
  // What the read-ahead may hold, and what the held files may: the budget bounds both together.
  std::uint64_t ReadAheadCap() const;
  std::uint64_t HeldLimit() const;
  // Past how many bytes a file written on at its end spills.
  std::uint64_t SpillLimit(Opening opening) const;
  // Writes the new files gathered; the first failure ends that and is returned.
  IoStatus WriteGathered();
  // Syncs the file systems of the directories that new files were written in since the last
  // such sync; a system without syncs counts as synced.
  IoStatus SyncNewFiles();
  bool Busy(const Node& node) const;
  IoStatus FlushConsole();
  // Opens the file `name`, never met by the layer, in a directory read ahead (Options::
  // read_ahead): its bytes as read ahead, or as read whole now; nullopt for a file of another
  // directory.
  std::optional<IoStatus> TakeReadAhead(std::string_view name, std::unique_ptr<ReadableFile>* file);

  // The files read ahead wait in at most this share of the budget, and at most kReadAheadLead
  // bytes: enough to stay ahead of the records (some 600 DDA files of an installation; twice as
  // many ran no faster, with the files in the disk's cache or not), and little for the reading
  // threads to hold. The memory they allocate stays with them, free for their next reads, after
  // the program has freed it.
  static constexpr std::uint64_t kReadAheadShare = 16;
  static constexpr std::uint64_t kReadAheadLead = std::uint64_t{1} << 19;

  Options options_;
  FileReplacer replacer_;
  // The files held and what is known of the disk: changed here, read by the replacer's `taken`.
  HeldTree tree_;
  // The places of the held files' entries in the node table (which stay theirs while they wait),
  // in the order of their first change since they were last written.
  std::deque<std::uint32_t> changed_;
  bool writing_back_ = false;
  bool sync_begun_ = false;
  bool failed_ = false;
  std::unique_ptr<GatheringConsole> console_;
  // The read-ahead of each directory named by Options::read_ahead, once one of its files was
  // read; until the write-back at Finish.
  std::map<std::string, std::unique_ptr<FilePrefetch>, std::less<>> prefetches_;
  // New files of the write-back at the end, gathered to be written together (Env::
  // WriteNewFiles): their names and nodes.
  struct Gathered {
    std::string_view name;
    Node* node;
  };
  static constexpr std::size_t kGatheredFiles = 512;
  bool gathering_ = false;
  std::vector<Gathered> gathered_;
  // The directories that new files were written in, not synced since.
  std::set<std::string> new_file_dirs_;
  // New files written together since the disk last began to sync them; it begins at this many.
  static constexpr std::size_t kEarlySyncFiles = 16 * kGatheredFiles;
  std::size_t unsynced_new_files_ = 0;
};

}  // namespace storage
