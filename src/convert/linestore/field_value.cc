/*
 * Gives a field as a view into its store line, without a copy, and cuts a key before trimming it,
 * so blanks exposed by the cut go too.
 */
#include "convert/linestore/field_value.h"

#include "common/text_ops.h"

namespace convert {

std::string_view FieldValue(LineStore& lines, std::int16_t field) {
  GotoLine(lines, field);
  const TextLine* line = lines.CurrentDocument.CurrentLine;
  if (line == nullptr) return {};
  return {line->Text.get() + line->Start, static_cast<std::size_t>(line->Length)};
}

std::string_view RecordKeyOf(std::string_view value) {
  return common::TrimRight(value.substr(0, kRecordKeyBound));
}

}  // namespace convert
