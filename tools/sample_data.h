// Small helpers for the programs and tests that write sample data directories: text lines laid
// out by column, as forms lists and translation tables are, and whole files written through an Env.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace sample_data {

// A line with each text placed at its 1-based column, blanks in between; an empty text adds
// nothing. A text that reaches past the next one's column is cut there.
std::string AtColumns(std::initializer_list<std::pair<std::size_t, std::string_view>> pieces);

// A translation-table line: the section character in column 1, `label` from column 3 (free text,
// never read), the field number from column 11, the DDA line number from column 21 and `marker`
// ("X" for the key field) from column 31.
std::string TranslationLine(char section, std::string_view field, std::string_view dda_line,
                            std::string_view marker = "", std::string_view label = "");

// A line of "Common.lst": the data table, the section from column 21 and the key field from
// column 31.
std::string CommonListLine(std::string_view data_table, std::string_view section,
                           std::string_view key_field = "");

// A line of "DATA.LST": the translation table and the data table from column 21.
std::string DataListLine(std::string_view translation_table, std::string_view data_table);

// The lines, each followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

// Creates (or empties) the file `name` and writes `bytes` into it. False, after a message on
// standard error, when that fails.
bool WriteWholeFile(platform::Env& env, std::string_view name, std::string_view bytes);

}  // namespace sample_data
