// The translation table: which field of the form's data table fills which numbered line of a
// DDA file.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// What one LoadTranslationTable call met, for a report on the table.
struct TranslationTableFacts {
  bool opened = false;
  bool section_found = false;  // a line of the section was read
  bool key_marked = false;     // data mode: a section line has "X" in column 31
  // Section lines that serve nothing: their field number is not a number (it counts as 0 and
  // clears the entry), or their DDA line number maps nothing and they do not mark the key.
  int unmapped_lines = 0;
  std::vector<int> unmapped_line_numbers;  // the first few, counted from 1 in the file
};

// Reads one section of the form's translation table: "Common.tbl" in common mode, else
// state.TableName. The lines of section s begin with the character of code 48 + s ("1" to "9",
// then ":" for 10 and ";" for 11); empty lines and lines beginning with a blank or "*" are
// comments anywhere. Common mode reads the first run of the section's lines and stops at the
// first line of another section; data mode uses every line of the section in the file.
// For each section line, the word from column 11 is the field number and the word from column
// 21 the DDA line number: a line number from 1 to 15000 sets state.LineMap[line] to the field
// number (the last such line wins; field 0 clears the entry) and raises state.TopLine to it; a
// line number that is not a number or lies outside 1..15000 (judged as written) maps nothing and
// leaves TopLine alone. In data mode an "X" in column 31 sets state.KeyField to the field number.
// A table that does not open: the line "*** Table (" + name + ") file not found ***" and nothing
// changes. A read error on the first line or within the section: the line
// " Error reading translation table", keeping what was read. A read error while the section is
// still looked for ends the run on the fatal path. The file is closed when the call returns.
// `facts`, when given, gets what was found on the way (see TranslationTableFacts).
void LoadTranslationTable(platform::Env& env, RunState& state, std::uint8_t section,
                          TranslationTableFacts* facts = nullptr);

}  // namespace convert
