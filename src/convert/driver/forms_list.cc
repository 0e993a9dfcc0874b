// Forms-list lines and the data probe.
#include "convert/driver/forms_list.h"

#include <cstdint>
#include <memory>

#include "common/fatal.h"
#include "common/text_ops.h"

namespace convert {
namespace {

// The text from 1-based column `column` to the end; empty when the line is shorter.
std::string_view FromColumn(std::string_view line, std::size_t column) {
  return column <= line.size() ? line.substr(column - 1) : std::string_view();
}

// The narrowing cast drops the high bits, so 70000 (65536 + 4464) gives 4464. The parser's error
// position is not looked at.
std::int16_t ParseField16(std::string_view text) {
  return static_cast<std::int16_t>(common::ParseInteger(text).value);
}

// "FORM1.OLD" with ".DBF" gives "FORM1.DBF", and an empty name gives the extension alone.
common::ShortStr<> WithExtension(std::string_view name, std::string_view extension) {
  common::ShortStr<> result(common::StripExtension(name));
  result.Append(extension);
  return result;
}

}  // namespace

common::ShortStr<> ParseFormsEntry(RunState& state, std::string_view line) {
  const std::size_t blank = line.find(' ');
  // Tested before the first write to the state, so that a line without a blank leaves it as it
  // was.
  if (blank == std::string_view::npos) return {};
  const std::string_view first_word = line.substr(0, blank);
  if (!state.CommonMode) {
    state.TableName = WithExtension(first_word, ".TNT");
    return WithExtension(common::TrimRight(FromColumn(line, 21)), ".DBF");
  }
  // On a line without a column 31 the state keeps the key field it had before.
  if (line.size() > 30) state.KeyField = ParseField16(common::TrimRight(FromColumn(line, 31)));
  std::string_view section = FromColumn(line, 21);
  // When no further blank follows, find gives npos and the whole rest is the section word.
  section = section.substr(0, section.find(' '));
  state.SectionNo = ParseField16(common::TrimRight(section));
  return WithExtension(first_word, ".DBF");
}

bool TableHasData(platform::Env& env, std::string_view name) {
  std::unique_ptr<platform::ReadableFile> file;
  if (!env.OpenForReading(name, &file).ok()) return false;
  std::uint64_t size = 0;
  const platform::IoStatus status = file->Size(&size);
  if (!status.ok()) common::FatalIoError(env, status);
  return size > 0;
}

}  // namespace convert
