// Reading a section of a translation table into the LineMap.
#include "convert/driver/translation_table.h"

#include <memory>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/fatal.h"
#include "common/text_file.h"
#include "common/text_ops.h"

namespace convert {
namespace {

// The word that begins in 1-based column `column`: the characters up to the next blank.
std::string_view WordAt(std::string_view line, std::size_t column) {
  if (column > line.size()) return {};
  const std::string_view rest = line.substr(column - 1);
  return rest.substr(0, rest.find(' '));
}

// The unmapped lines a report names by number.
constexpr std::size_t kLinesNamed = 5;

void UseSectionLine(RunState& state, std::string_view line, int line_number,
                    TranslationTableFacts& facts) {
  const common::ParsedInteger field_number = common::ParseInteger(WordAt(line, 11));
  const auto field = static_cast<std::int16_t>(field_number.value);
  const common::ParsedInteger dda_line = common::ParseInteger(WordAt(line, 21));
  // The map holds lines 1..kLineMapSize only; a number outside it is not taken modulo 16 bits
  // (70000 would land on line 4464) but dropped, and the merge never walks past the map.
  const bool mapped =
      dda_line.error_position == 0 && dda_line.value >= 1 && dda_line.value <= kLineMapSize;
  if (mapped) {
    state.LineMap[static_cast<std::size_t>(dda_line.value)] = field;
    if (dda_line.value > state.TopLine) state.TopLine = static_cast<std::int16_t>(dda_line.value);
  }
  const bool marks_key = !state.CommonMode && line.size() > 30 && line[30] == 'X';
  if (field_number.error_position != 0 || (!mapped && !marks_key)) {
    ++facts.unmapped_lines;
    if (facts.unmapped_line_numbers.size() < kLinesNamed) {
      facts.unmapped_line_numbers.push_back(line_number);
    }
  }
  if (marks_key) {
    state.KeyField = field;
    facts.key_marked = true;
  }
}

}  // namespace

void LoadTranslationTable(platform::Env& env, RunState& state, std::uint8_t section,
                          TranslationTableFacts* facts) {
  TranslationTableFacts unused;
  TranslationTableFacts& found = facts != nullptr ? *facts : unused;
  found = {};
  const std::string name = state.CommonMode ? std::string("Common.tbl") : state.TableName.str();
  std::unique_ptr<platform::ReadableFile> file;
  if (!env.OpenForReading(name, &file).ok()) {
    common::WriteConsoleLine(env, "*** Table (" + name + ") file not found ***");
    return;
  }
  found.opened = true;
  // Sections above 207 would need a character beyond code 255: they match no line.
  const int section_char = 48 + section;
  common::TextReader reader(std::move(file), common::EndMark::kCtrlZ);
  bool first_read = true;
  bool in_section = false;
  int line_number = 0;
  while (true) {
    const bool at_end = reader.AtEnd();
    const std::string_view line = at_end ? std::string_view() : reader.ReadLine();
    ++line_number;
    if (!reader.status().ok()) {
      if (!first_read && !in_section) common::FatalIoError(env, reader.status());
      common::WriteConsoleLine(env, " Error reading translation table");
      return;
    }
    if (at_end) return;
    first_read = false;
    if (line.empty() || line[0] == ' ' || line[0] == '*') continue;
    const bool of_section = static_cast<unsigned char>(line[0]) == section_char;
    if (of_section) {
      in_section = true;
      found.section_found = true;
      UseSectionLine(state, line, line_number, found);
    } else if (in_section && state.CommonMode) {
      return;
    }
  }
}

}  // namespace convert
