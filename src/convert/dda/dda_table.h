// The DDA table "DDA.LST": one entry line per DDA file, mapping a record key (compared on its first
// 30 characters) to the DDA file's name. Lookups are answered from the run's DdaTableIndex, so a
// run does not scan the file for every record.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "convert/dda/dda_table_index.h"
#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// RunStatus values of the DDA table and the DDA file opens.
namespace dda_status {
inline constexpr RunStatus kOk = 0;
inline constexpr RunStatus kFailure = -1;  // the file could neither be opened nor created
}  // namespace dda_status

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
// dda_status::kFailure; otherwise it is kOk. An error of the write or the close cuts the table
// back to its size before the entry and ends the program through the fatal error path (101 for a
// full disk), so the table stays whole lines.
// The table is read again first only when its size and stamp show that the index is not in step
// with it. `table`, when given, is the table as FindDdaFile opened it for the same record; it
// spares opening the table again while it still shows what the index holds. It is closed on
// return.
void RegisterDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                     std::string_view key, std::string_view name,
                     std::unique_ptr<platform::ReadableFile> table = nullptr);

}  // namespace convert
