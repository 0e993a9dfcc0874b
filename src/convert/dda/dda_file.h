// One record brought into the DDA file of its key: a new DDA file in common mode, or a merge into
// the existing one through a temporary file that then takes its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/dda/dda_table.h"
#include "convert/dda/line_merge.h"
#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// Brings the current record (its values in the LineStore) into the DDA file of its key, the
// value of field `key_field`. The key is looked up in the DDA table (FindDdaFile). Without an
// entry, data mode does nothing; common mode names a new file "DDA\" + NextSerialName + ".DDA"
// (the record is skipped when the counter cannot be updated), writes it and registers it. With
// an entry, the record is merged into the file the entry names. The console shows
// "Record:" + RecordNo + "      Updating " + DdaFileName + "..." before any DDA file is opened.
// A DDA file that cannot be opened or created, whose name is not a relative name inside the
// data directory, or whose name is that of a file the run reads or keeps (a forms list, a
// translation table, a data table or memo file, "DDA.LST", "SL.CNT"), gives "***" + name +
// " - Error ***", a pause of 2000 ms and state.RunStatus dda_status::kFailure, and nothing is
// written. A write error in the DDA or temporary file and a
// read error of the old file end the program through the fatal error path, the old file intact.
void UpdateDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                   std::int16_t key_field);

// Opens the DDA file's or the temporary file's slot of `update` under `name`: created (an existing
// file emptied) for the temporary file or a new DDA file, opened for reading otherwise. Sets
// state.RunStatus to dda_status::kOk, or, after the message of UpdateDdaFile, to kFailure.
void OpenDdaFile(platform::Env& env, RunState& state, DdaFileUpdate& update, DdaSlot slot,
                 std::string_view name);

// The temporary file's name: the DDA file's name before its first point, followed by ".DD$",
// cut to 64 characters; when that would name the DDA file itself (compared without regard to
// case), the DDA file's name followed by "$".
std::string TempName(std::string_view dda_file_name);

// Closes the old file and the temporary file, then renames the temporary file over the DDA file
// in one step, so the key's DDA file never goes missing. A failed rename leaves the old file,
// removes the temporary one and is reported as a DDA file that cannot be opened ("***" +
// DdaFileName + " - Error ***", the pause, state.RunStatus dda_status::kFailure); an error closing
// the temporary file ends the program through the fatal error path with the old file intact.
void ReplaceOldFile(platform::Env& env, RunState& state, DdaFileUpdate& update);

}  // namespace convert
