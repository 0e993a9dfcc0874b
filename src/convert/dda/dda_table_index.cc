/*
 * Keeps the DDA table in memory as a hash index over packed key and name texts, so that a lookup
 * need not read the file. SyncWith compares the table's size and stamp with those remembered and,
 * when they differ, rebuilds everything from the file. NoteAppend follows an entry the run has
 * just written without reading it back. Both add lines through AddEntry, where the first entry of
 * a key wins. Lookups rely on the caller having checked first that the index is in step.
 */
#include "convert/dda/dda_table_index.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "common/fatal.h"
#include "common/stand_in_files.h"
#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/state/run_state.h"

namespace convert {

namespace {

// The defaults describe an empty table: content ends at 0 and a new entry starts a line of its
// own.
struct TableTail {
  std::uint64_t content_end = 0;
  bool ends_with_line_end = true;
};

// Finds where the trailing run of Ctrl-Z of a file of `size` bytes begins, reading backwards.
TableTail ScanTail(platform::Env& env, platform::ReadableFile& file, std::uint64_t size) {
  std::array<std::uint8_t, 512> chunk;
  std::uint64_t end = size;
  while (end > 0) {
    // Chunks are taken from the end: 1300 bytes are read as 788 to 1300, then 276 to 788, then 0
    // to 276, and only as far as Ctrl-Z fills them.
    const std::uint64_t start = end > chunk.size() ? end - chunk.size() : 0;
    std::size_t delivered = 0;
    const platform::IoStatus read = file.ReadAt(
        start, std::span(chunk.data(), static_cast<std::size_t>(end - start)), &delivered);
    if (!read.ok()) common::FatalIoError(env, read);
    // A file cut meanwhile is taken as it now stands; its new stamp makes the index read it again.
    end = start + delivered;
    while (delivered > 0 && chunk[delivered - 1] == common::kCtrlZByte) {
      --delivered;
      --end;
    }
    if (delivered > 0) {
      // The byte before the run tells whether an appended entry would start a new line or continue
      // the last one.
      const std::uint8_t last = chunk[delivered - 1];
      return {end, last == '\r' || last == '\n'};
    }
    end = start;
  }
  // Reached when the file is empty or holds nothing but Ctrl-Z.
  return {};
}

}  // namespace

// The views point into `line` and last no longer than it does. Columns 31 to 40 belong to neither
// part.
DdaEntry EntryOfLine(std::string_view line) {
  const std::string_view name = line.size() > dda_entry::kNameColumn
                                    ? common::TrimRight(line.substr(dda_entry::kNameColumn))
                                    : std::string_view();
  return {common::TrimRight(line.substr(0, dda_entry::kKeyLength)),
          name.substr(0, kDdaFileNameBound)};
}

platform::IoStatus ReadDdaTableLines(platform::ReadableFile& table,
                                     const std::function<void(std::string_view line)>& take) {
  common::TextReader reader(std::make_unique<common::BorrowedFile>(table),
                            common::EndMark::kTrailingCtrlZ);
  while (!reader.AtEnd()) take(reader.ReadLine());
  return reader.status();
}

// The hash only narrows the search; the stored key is compared in full, so equal hashes of
// different keys do no harm.
std::size_t DdaTableIndex::Locate(std::string_view key, std::size_t hash) const {
  return index_.Locate(hash, [&](std::uint32_t place) { return KeyOf(place) == key; });
}

std::optional<std::string_view> DdaTableIndex::Lookup(std::string_view key) const {
  const std::size_t slot = Locate(key, std::hash<std::string_view>{}(key));
  if (slot == storage::SlotIndex::kNone) return std::nullopt;
  return NameOf(index_.EntryAt(slot));
}

// After NoteAppend the stamp is unknown and the size alone decides; Check then adopts the stamp it
// was given.
bool DdaTableIndex::Matches(std::uint64_t size, std::uint64_t stamp) const {
  return in_step_ && size == size_ && (!stamp_known_ || stamp == stamp_);
}

bool DdaTableIndex::Check(std::uint64_t size, std::uint64_t stamp) {
  if (!Matches(size, stamp)) return false;
  stamp_ = stamp;
  stamp_known_ = true;
  return true;
}

// Fills `size` and `stamp` also when it returns false, and SyncWith goes on to use them.
bool DdaTableIndex::InStepWith(platform::Env& env, platform::ReadableFile& table,
                               std::uint64_t* size, std::uint64_t* stamp) {
  platform::IoStatus status = table.Size(size);
  if (status.ok()) status = table.ModificationStamp(stamp);
  if (!status.ok()) common::FatalIoError(env, status);
  return Check(*size, *stamp);
}

bool DdaTableIndex::InStepWithTable(platform::Env& env, std::string_view name) {
  if (!in_step_) return false;  // the table is to be read in any case
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  // A failed Stat, as for a missing table, just counts as out of step, while InStepWith ends the
  // program on an error.
  return env.Stat(name, &size, &stamp).ok() && Check(size, stamp);
}

void DdaTableIndex::SyncWith(platform::Env& env, platform::ReadableFile& table) {
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  if (InStepWith(env, table, &size, &stamp)) return;

  entries_ = 0;
  text_.clear();
  text_used_ = 0;
  index_.Clear();
  in_step_ = false;
  const TableTail tail = ScanTail(env, table, size);
  const platform::IoStatus read =
      ReadDdaTableLines(table, [this](std::string_view line) { AddEntry(line); });
  if (!read.ok()) common::FatalIoError(env, read);
  in_step_ = true;
  // Size and stamp were taken before the reading, so a change made meanwhile shows up as a
  // difference at the next check.
  size_ = size;
  stamp_ = stamp;
  stamp_known_ = true;
  content_end_ = tail.content_end;
  ends_with_line_end_ = tail.ends_with_line_end;
}

void DdaTableIndex::NoteAppend(std::string_view line) {
  // The 2 is for CR LF: with content ending at 51, a line of 49 characters gives 102. This holds
  // only if the content ended with a line end and no Ctrl-Z followed it.
  size_ = content_end_ + line.size() + 2;
  stamp_known_ = false;
  content_end_ = size_;
  ends_with_line_end_ = true;
  AddEntry(line);
}

void DdaTableIndex::AddEntry(std::string_view line) {
  const DdaEntry entry = EntryOfLine(line);
  const std::size_t hash = std::hash<std::string_view>{}(entry.key);
  if (Locate(entry.key, hash) != storage::SlotIndex::kNone) return;  // the first entry wins
  const std::size_t length = 2 + entry.key.size() + entry.name.size();
  // An entry is not split between blocks; when it does not fit, the rest of the block stays
  // unused.
  if (text_.empty() || text_used_ + length > kTextBlock) {
    text_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
    text_used_ = 0;
  }
  // One number holds block and offset: offset 10 in the third block is 2 * kTextBlock + 10.
  const auto place = static_cast<std::uint32_t>((text_.size() - 1) * kTextBlock + text_used_);
  char* at = text_.back().get() + text_used_;
  // Key and name are cut to 30 and 64 characters, so each length fits in one char.
  at[0] = static_cast<char>(entry.key.size());
  at[1] = static_cast<char>(entry.name.size());
  std::copy(entry.name.begin(), entry.name.end(),
            std::copy(entry.key.begin(), entry.key.end(), at + 2));
  text_used_ += length;
  index_.Add(hash, place, ++entries_);
}

}  // namespace convert
