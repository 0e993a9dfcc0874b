// Replacing files that exist on disk whole, many of them, without freeing their blocks.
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
#include <vector>

#include "platform/env.h"
#include "platform/whole_file_io.h"
#include "storage/seam_names.h"

namespace storage {

// Each file's new bytes go to a temporary file, which is then swapped with the old file in one
// atomic step, so that the name always names a whole file, old or new. The old file, left under
// the temporary name, takes a later file's bytes in its turn: the disk allocates and frees
// nothing, where a rename over the old file would free its blocks (on a disk that discards what
// is freed, that costs more than all the writing). Where the file system cannot swap, the
// temporary file is renamed over the old one instead.
//
// A power cut must never leave a name with bytes that were not its own. So a temporary file is
// durable before it is swapped in, and an old file is written again only once its swap is
// durable: the files go in batches, and each batch is swapped in after one sync of the file
// system that began once the batch was written. Three things go on at once, each in the
// program (Env::Schedule, Env::StartSyncFileSystem): a batch is written, the batch before it
// is synced, and the one before that is swapped in, while the program gives the next files; a
// batch's temporary files are the old files swapped out five batches before. Without a sync the old
// files are removed, as a rename would remove them.
//
// A run stopped midway may leave temporary files (under names from Options::temp_name, at most
// about six batches of them); the files they were made for are whole, old or new.
class FileReplacer {
 public:
  struct Options {
    // Files written before each swap.
    std::size_t batch = 512;
    // The name of the temporary file for `name`.
    std::function<std::string(std::string_view name)> temp_name = [](std::string_view name) {
      return std::string(name) + "$";
    };
    // Whether a name is in use; a temporary name in use gets '$' appended until it is free.
    std::function<bool(std::string_view name)> taken = [](std::string_view) { return false; };
    // Called when the swap or rename that replaces `name` is refused (kAccessDenied); the old
    // file stays as it is, and the replacing goes on.
    std::function<void(std::string_view name)> on_refused = [](std::string_view) {};
    // Called when the file `name` is not what it was when the program read it (another program
    // changed, replaced or removed it): it is not replaced, and the replacing goes on.
    std::function<void(std::string_view name)> on_changed = [](std::string_view) {};
  };

  // `env` must outlive the replacer.
  FileReplacer(Env& env, Options options);
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Gives the existing file `name` the bytes `bytes` (copied): they are written with their
  // batch, and swapped in after it. A failure of the writing, the sync or the swap of an earlier
  // batch is returned here, or by Finish; the files after the one that failed stay as they were.
  // With `read_stamp`, the stamp the file had when the program read it, a file whose stamp is
  // another right before its swap is left as it stands (Options::on_changed).
  IoStatus Replace(std::string_view name, std::string_view bytes,
                   std::optional<std::uint64_t> read_stamp = std::nullopt);
  // Gives the existing file `name` the bytes `bytes` at once, through a temporary file renamed
  // over it: for a file that must not wait for a batch, nor leave a temporary file behind.
  // `read_stamp` as for Replace.
  IoStatus ReplaceAlone(std::string_view name, std::string_view bytes,
                        std::optional<std::uint64_t> read_stamp = std::nullopt);
  // ReplaceAlone, for new bytes the caller wrote whole to `temp`, a name from TakeTempName.
  IoStatus ReplaceAloneFrom(std::string_view name, std::string temp,
                            std::optional<std::uint64_t> read_stamp = std::nullopt);
  // A temporary name for `name`, free of every other and kept from them until it is given to
  // ReplaceFrom or to ReleaseTempName: for bytes too many to wait in memory, written there by the
  // caller.
  std::string TakeTempName(std::string_view name);
  // Removes the file of a name from TakeTempName, and frees the name; without `remove` the name
  // is freed only (the caller put the file elsewhere).
  void ReleaseTempName(const std::string& temp, bool remove);
  // Replace, for new bytes the caller wrote whole to `temp`, a name from TakeTempName: the file
  // goes with the next batch, in its place there, and its name is the replacer's again.
  IoStatus ReplaceFrom(std::string_view name, std::string temp,
                       std::optional<std::uint64_t> read_stamp = std::nullopt);
  // Writes and swaps in every file given, then removes the temporary files. A failed write gives
  // up the files after it, and those before it are swapped in all the same; a failed sync or
  // swap ends the swapping. The first failure is returned; files not swapped in by then stay as
  // they were, and their temporary files go too.
  IoStatus Finish();
  // Waits for the writing and the sync under way, then removes the temporary files; the files
  // not swapped in yet stay as they were.
  void Abandon();

 private:
  // A removal spends most of its time freeing the file's blocks, which the system does for
  // several files of one directory side by side.
  static constexpr std::size_t kRemovalParts = 4;
  // The size of a file that is not known (as WriteWholeFile takes it).
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

  struct Pending {
    std::string temp;
    std::string name;
    // The stamp of the old file when the program read it: another one means another program
    // changed the file, which then stays.
    std::optional<std::uint64_t> read_stamp;
  };
  // A file's new bytes on their way to its temporary file: a new one, or an old file of
  // `reused_size` bytes swapped out before; or, `written`, bytes already there.
  struct Write {
    Pending file;
    std::string bytes;
    std::optional<std::uint64_t> reused_size;
    bool written = false;
  };
  // A temporary file holding an old file, and that file's size.
  struct Held {
    std::string temp;
    std::uint64_t size;
  };

  // What putting files in place did, for the program to take in once the work has ended.
  struct Placement {
    std::vector<Held> swapped_out;     // old files now under temporary names
    std::vector<std::string> gone;     // temporary names no longer on disk
    std::vector<std::string> refused;  // files whose replacement was refused
    std::vector<std::string> changed;  // files left as another program made them
    bool cannot_swap = false;          // the file system cannot swap
  };

  // Moves every batch one step on: waits for the batch being written, for the swaps and for the
  // sync under way, starts the sync of the batch written, starts writing the files queued (none
  // after a failed write), and starts swapping in the batch synced. Returns a failure of the
  // sync or the swap.
  IoStatus Advance();
  // Whether any file is on its way.
  bool Busy() const;
  // Waits for the batch being written. A failed write is kept in write_failure_; the files
  // written before it go on, and those after it are given up.
  void EndWriting();
  // The background work: writes the batch, and asks each old file's size.
  IoStatus WriteBatch();
  // Gives up writes not made: new temporary names are free again (bytes written there before go
  // with them), old files are spares again.
  void GiveUp(std::vector<Write>& writes);
  // Waits for the syncs under way; a failed sync puts their batch back to be synced again.
  IoStatus EndSyncs();
  // Starts the sync of the files written (without the sync, renames them in place at once).
  IoStatus StartSync();
  // Waits for the swaps under way and takes in what they did; a failure puts the files not
  // swapped in back before the synced ones.
  IoStatus EndSwaps();
  // Puts `files` in place, in order, and removes them from the list; the first failure ends that
  // and leaves the failed file and the rest in the list.
  IoStatus PutAllInPlace(std::vector<Pending>& files, bool swap, Placement* placed);
  // Swaps `file` in (or, without `swap`, renames it over the old file); a refusal leaves the old
  // file.
  IoStatus PutInPlace(const Pending& file, bool swap, Placement* placed);
  // Records what putting files in place did, and reports the refusals and the changed files.
  void Record(Placement& placed);
  // Removes the temporary files `temps`, in parts, all but one in the background.
  void RemoveAll(const std::vector<std::string>& temps);
  // Starts removing the spares in the background, in parts; Abandon waits for that.
  void StartRemovingSpares();
  // Removes every kRemovalParts-th of `temps`, from the `part`-th on.
  IoStatus RemovePart(const std::vector<std::string>& temps, std::size_t part);
  std::string FreeTempName(std::string_view name) const;
  void Drop(const std::string& temp);
  // Queues `write`, and moves the batches on once a batch is full.
  IoStatus Queue(Write write);

  Env& env_;
  Options options_;
  bool can_swap_ = true;
  // Given their temporary names, not written yet.
  std::vector<Write> queued_;
  // Being written in the background, and how many of them the work has written whole; the
  // program leaves both alone until the work has ended.
  std::vector<Write> writing_;
  std::size_t writing_done_ = 0;
  // The first write that failed since the last Finish or Abandon.
  IoStatus write_failure_;
  // Written, their sync not started yet.
  std::vector<Pending> written_;
  // Written before the syncs under way began.
  std::vector<Pending> syncing_;
  // The syncs under way, one per directory of their batch.
  std::vector<std::unique_ptr<PendingWork>> syncs_;
  // Durable: to be swapped in.
  std::vector<Pending> synced_;
  // Temporary files holding old files swapped out after the last sync began.
  std::vector<Held> swapped_out_;
  // Temporary files holding old files swapped out before the syncs under way began: spares once
  // those end.
  std::vector<Held> awaiting_sync_;
  // Temporary files free to take new bytes, by directory, oldest first. The files are replaced
  // in the order of their names, and the old files swapped out take the next ones' bytes in the
  // same order: the disk then goes through its inodes in order, which costs far less than a
  // choice by size would save in cuts.
  std::map<std::string, std::deque<Held>, std::less<>> spares_;
  // Every temporary file on disk now, or named for a write queued or under way.
  std::set<std::string, std::less<>> own_;
  // Being swapped in in the background, and what that did; the program leaves both alone until
  // the work has ended.
  std::vector<Pending> swapping_;
  Placement placement_;
  // Spares being removed in the background (still in own_), and the removals.
  std::vector<std::string> removing_;
  std::vector<std::unique_ptr<PendingWork>> removals_;
  // The writing and the swapping under way; last, so that destroying the replacer waits for them
  // and the removals before the rest goes (the temporary files stay).
  std::unique_ptr<PendingWork> swaps_;
  std::unique_ptr<PendingWork> work_;
};

}  // namespace storage
