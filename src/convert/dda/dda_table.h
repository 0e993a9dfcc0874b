// The DDA table "DDA.LST": one entry line per DDA file, mapping a record key (compared on its first
// 30 characters) to the DDA file's name. Lookups are answered from an in-memory index of the
// table, so a run does not scan the file for every record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// RunStatus values of the DDA table and the DDA file opens.
namespace dda_status {
inline constexpr RunStatus kOk = 0;
inline constexpr RunStatus kFailure = -1;  // the file could neither be opened nor created
}  // namespace dda_status

// The value of field `field` of the current record: line `field` of the form's LineStore (which
// GotoLine makes the store's current line). Valid until the line is written again.
std::string_view FieldValue(RunState& state, std::int16_t field);

// A key value as a record key is held: its first 255 characters without their trailing blanks.
std::string_view RecordKeyOf(std::string_view value);

// The index of "DDA.LST": for every entry key the name of the first entry that carries it. The
// driver owns one for the whole run and hands it to every call below. Before it answers, the
// index compares the table's size and modification stamp with those it was built from, and reads
// the table again when they differ (the driver erased it, or someone changed it); the entries
// that RegisterDdaFile appends are added as they are written.
class DdaTableIndex {
 public:
  DdaTableIndex() = default;
  DdaTableIndex(const DdaTableIndex&) = delete;
  DdaTableIndex& operator=(const DdaTableIndex&) = delete;

 private:
  friend bool FindDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                          std::int16_t key_field,
                          std::unique_ptr<platform::ReadableFile>* table_out);
  friend void RegisterDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                              std::string_view key, std::string_view name,
                              std::unique_ptr<platform::ReadableFile> table);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  // Whether the table's size and stamp (put in *size and *stamp) are those the index was made
  // from. An error asking for them ends the program through the fatal error path.
  bool InStepWith(platform::Env& env, platform::ReadableFile& table, std::uint64_t* size,
                  std::uint64_t* stamp);
  // The same check on the table by name, without opening it; false as well when the table
  // cannot be checked, which leaves the caller to open it.
  bool InStepWithTable(platform::Env& env);
  // Whether a table of this size and stamp is the one the index describes. After an append of
  // ours only the size is known; the stamp of the first table of that size is taken as the new one.
  bool Matches(std::uint64_t size, std::uint64_t stamp);
  // Opens the table and reads it again unless the index is in step with it. A missing table is
  // created empty; false when the table was not opened, with state.RunStatus kFailure after the
  // message when it could neither be opened nor created.
  bool OpenTable(platform::Env& env, RunState& state,
                 std::unique_ptr<platform::ReadableFile>* table_out);
  // Reads the table again unless the index is in step with it. A read error ends the program
  // through the fatal error path.
  void SyncWith(platform::Env& env, platform::ReadableFile& table);
  // Adds the entry of one table line unless its key has an entry already.
  void AddEntry(std::string_view line);

  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> names_;
  bool in_step_ = false;  // the fields below describe the table as it stands
  std::uint64_t size_ = 0;
  std::uint64_t stamp_ = 0;
  bool stamp_known_ = false;        // false after an append of ours, until the next check
  std::uint64_t content_end_ = 0;   // where a trailing run of Ctrl-Z begins; size_ when none
  bool ends_with_line_end_ = true;  // the content is empty or ends with CR or LF
};

// Looks up the current record's key: the value of field `key_field` (0 stands for 1), cut to 255
// characters, trailing blanks removed, compared on its first 30 characters with the entries' keys.
// True when an entry matches; state.DdaFileName then holds the entry's name (columns 41 to 255 of
// its line, trailing blanks removed, cut to 64; empty for a line of 40 characters or fewer).
// False otherwise, with state.DdaFileName "*.DDA". An empty key gives false without touching the
// table. A missing table is created empty ("Error creating table: DDA.LST" on the console when
// that fails); a table that exists but cannot be opened is reported the same way and left as it
// is. state.RunStatus: dda_status::kOk, or kFailure after that message. A read error of the table
// ends the program through the fatal error path. While the table's size and stamp show that the
// index is in step with it, it is not opened. When `table_out` is given and the table was
// opened, it receives the open table, for the RegisterDdaFile of the same record.
bool FindDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index, std::int16_t key_field,
                 std::unique_ptr<platform::ReadableFile>* table_out = nullptr);

// Appends the entry line for `key` (at most 255 characters, of which the first 30 are written)
// and `name` (cut to 64; its first 40 characters are written from column 41), trailing blanks
// removed, followed by CR LF. A trailing run of Ctrl-Z is cut off the table first; a missing
// table is created. When the table cannot be opened for appending, created or cut,
// "Error updating table: DDA.LST" goes to the console, nothing is written and state.RunStatus is
// dda_status::kFailure; otherwise it is kOk. Errors of the write and the close are not reported.
// The table is read again first only when its size and stamp show that the index is not in step
// with it. `table`, when given, is the table as FindDdaFile opened it for the same record; it
// spares opening the table again while it still shows what the index holds. It is closed on
// return.
void RegisterDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                     std::string_view key, std::string_view name,
                     std::unique_ptr<platform::ReadableFile> table = nullptr);

}  // namespace convert
