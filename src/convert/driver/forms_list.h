// The forms list: turning one line of "Common.lst" or "DATA.LST" into the names and numbers of a
// form, and the probe that tells whether a listed data table holds anything.
#pragma once

#include <string_view>

#include "common/short_str.h"
#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// Parses a forms-list line that has had its trailing blanks removed, is not empty and does not
// begin with a blank or "*". Gives the data table's name: the first word (common mode) or the
// text from column 21 on (data mode), cut at its first point and followed by ".DBF".
// Common mode also sets state.SectionNo from the word that begins in column 21, and
// state.KeyField from column 31 on when the line is longer than 30 characters; data mode sets
// state.TableName from the first word, cut at its first point and followed by ".TNT" (64
// characters at most). A text that is not a number counts as 0; numbers keep their low 16
// bits. A line without a blank names no table: the result is empty and nothing in `state`
// changes. Reads state.CommonMode.
common::ShortStr<> ParseFormsEntry(RunState& state, std::string_view line);

// True when the named file opens for reading and holds at least one byte. A missing file, an
// empty name and a directory give false; a read-only file counts like any other. Writes nothing
// on the screen. A failed size query of a file that did open ends the run on the fatal path.
bool TableHasData(platform::Env& env, std::string_view name);

}  // namespace convert
