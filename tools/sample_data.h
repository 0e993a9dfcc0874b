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

// The lines, each followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

// Creates (or empties) the file `name` and writes `bytes` into it. False, after a message on
// standard error, when that fails.
bool WriteWholeFile(platform::Env& env, std::string_view name, std::string_view bytes);

}  // namespace sample_data
