// The in-memory index of the DDA table "DDA.LST": for every entry key the name of the first entry
// that carries it, and what the index knows of the table file it was read from, so that a lookup
// costs no scan of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/state/run_state.h"
#include "platform/env.h"
#include "storage/slot_index.h"

namespace convert {

// The layout of an entry line: the key in columns 1 to 30, the DDA file's name from column 41, 80
// columns at most.
namespace dda_entry {
inline constexpr std::size_t kKeyLength = 30;
inline constexpr std::size_t kNameColumn = 40;  // 0-based: column 41
inline constexpr std::size_t kWidth = 80;
}  // namespace dda_entry

// The entry that a line of the DDA table makes: the key, columns 1 to 30, and the DDA file's
// name, from column 41 and cut to kDdaFileNameBound; both without trailing blanks (an empty line
// makes an entry of an empty key and no name). The views are into `line`.
struct DdaEntry {
  std::string_view key;
  std::string_view name;
};
DdaEntry EntryOfLine(std::string_view line);

// Reads the DDA table from the open `table` as the run reads it, lines of at most 255
// characters, a Ctrl-Z ending it only where it starts a run of Ctrl-Z up to the physical end, and
// hands every line to `take` in order, empty ones too. Gives the first read error.
platform::IoStatus ReadDdaTableLines(platform::ReadableFile& table,
                                     const std::function<void(std::string_view line)>& take);

// The driver owns one index for the whole run and hands it to FindDdaFile and RegisterDdaFile.
// The index is in step with the table while the table's size and modification stamp are those it
// was read from or that its own appends have given it.
class DdaTableIndex {
 public:
  DdaTableIndex() = default;
  DdaTableIndex(const DdaTableIndex&) = delete;
  DdaTableIndex& operator=(const DdaTableIndex&) = delete;

  // The name of the first entry whose key is `key` (at most kKeyLength characters, trailing
  // blanks removed), cut to kDdaFileNameBound; nullopt when no entry carries it. Valid until the
  // index changes.
  std::optional<std::string_view> Lookup(std::string_view key) const;

  // Whether the index is in step with the open `table`, whose size and stamp are put in *size and
  // *stamp. An error asking for them ends the program through the fatal error path.
  bool InStepWith(platform::Env& env, platform::ReadableFile& table, std::uint64_t* size,
                  std::uint64_t* stamp);
  // The same check on the table `name`, without opening it; false as well when the table cannot
  // be checked (the caller then opens it) and when the index was never read.
  bool InStepWithTable(platform::Env& env, std::string_view name);
  // Reads the open `table` again unless the index is in step with it. A read error ends the
  // program through the fatal error path.
  void SyncWith(platform::Env& env, platform::ReadableFile& table);
  // Notes that `line` and CR LF were appended to the table the index is in step with: the entry is
  // added and the new size taken. The new stamp is taken at the next check, which also shows a
  // change someone else made meanwhile through the size.
  void NoteAppend(std::string_view line);
  // Forgets what the index knows of the file, so that the next check reads the table again.
  void Invalidate() { in_step_ = false; }

  // Where the trailing run of Ctrl-Z of the table begins (its size when there is none), and whether
  // its content is empty or ends with CR or LF; both as of the last SyncWith or NoteAppend.
  std::uint64_t ContentEnd() const { return content_end_; }
  bool HasTrailingEndMarks() const { return content_end_ < size_; }
  bool EndsWithLineEnd() const { return ends_with_line_end_; }

 private:
  // Whether a table of this size and stamp is the one the index describes. After an append of
  // ours only the size is known: any stamp matches then.
  bool Matches(std::uint64_t size, std::uint64_t stamp) const;
  // Matches, taking the stamp of the first table of the known size as the new one.
  bool Check(std::uint64_t size, std::uint64_t stamp);
  // Adds the entry of one table line unless its key has an entry already.
  void AddEntry(std::string_view line);

  // An entry lies in text_ from its place (the block times kTextBlock, plus the place in the
  // block), which the index keeps: the key's length and the name's, a byte each, then the key and
  // the name. Tens of thousands of entries: a key of ten letters takes ten bytes, not the room of
  // the longest, and an entry needs nothing beside its text.
  static_assert(kDdaFileNameBound <= UINT8_MAX && dda_entry::kKeyLength <= UINT8_MAX);
  // The text grows by a block, not by a copy of the whole; an entry never straddles two.
  static constexpr std::size_t kTextBlock = 64 * 1024;
  static_assert(2 + dda_entry::kKeyLength + kDdaFileNameBound <= kTextBlock);

  const char* TextAt(std::uint32_t place) const {
    return text_[place / kTextBlock].get() + place % kTextBlock;
  }
  std::string_view KeyOf(std::uint32_t place) const {
    const char* at = TextAt(place);
    return {at + 2, static_cast<unsigned char>(at[0])};
  }
  std::string_view NameOf(std::uint32_t place) const {
    const char* at = TextAt(place);
    return {at + 2 + static_cast<unsigned char>(at[0]), static_cast<unsigned char>(at[1])};
  }
  // The slot of the entry of `key` (of hash `hash`), or storage::SlotIndex::kNone.
  std::size_t Locate(std::string_view key, std::size_t hash) const;

  std::size_t entries_ = 0;
  std::vector<std::unique_ptr<char[]>> text_;
  std::size_t text_used_ = 0;  // bytes of the last block in use
  storage::SlotIndex index_;   // by key
  bool in_step_ = false;       // the fields below describe the table as it stands
  std::uint64_t size_ = 0;
  std::uint64_t stamp_ = 0;
  bool stamp_known_ = false;        // false after an append of ours, until the next check
  std::uint64_t content_end_ = 0;   // where a trailing run of Ctrl-Z begins; size_ when none
  bool ends_with_line_end_ = true;  // the content is empty or ends with CR or LF
};

}  // namespace convert
