// Field values into the line store.
#include "convert/table/field_values.h"

#include <algorithm>

#include "common/text_ops.h"
#include "convert/linestore/line_store.h"
#include "convert/table/line_text.h"
#include "convert/table/memo_text.h"
#include "convert/table/record_fetch.h"
#include "convert/table/table_blocks.h"

namespace convert {
namespace {

constexpr std::uint8_t kFirstPlainCode = 16;  // the codes below turn into blanks

bool IsMemo(const FieldInfo& field) { return field.Type == 'M' && field.Width != 0; }

}  // namespace

std::string_view ExtractFieldValue(platform::Env& env, RunState& state, std::int16_t field_no,
                                   FieldValueBuffer& buffer) {
  state.RunStatus = values_status::kLoaded;
  const std::vector<FieldInfo>& table = state.Form->FieldTable;
  if (field_no < 1 || field_no > state.FieldCount ||
      static_cast<std::size_t>(field_no) >= table.size()) {
    state.RunStatus = values_status::kFieldOutOfRange;
    return {};
  }
  const FieldInfo& field = table[static_cast<std::size_t>(field_no)];
  if (field.Width == 0) return {};
  if (IsMemo(field)) {
    ReadMemoText(env, state, std::size_t{state.RecordOffset} + field.Start);
    return {};
  }
  // Bytes past the record's end are blanks, and trailing blanks go: only the record's own bytes
  // of the field can be part of the value.
  const std::span<const std::uint8_t> bytes = RecordBytes(state, field.Start, field.Width);
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == ' ') --length;
  // Most values hold no control code and are given as they stand in the BlockBuffer.
  std::uint8_t lowest = 0xFF;
  for (std::size_t k = 0; k < length; ++k) lowest = std::min(lowest, bytes[k]);
  if (lowest >= kFirstPlainCode) return {reinterpret_cast<const char*>(bytes.data()), length};
  for (std::size_t k = 0; k < length; ++k) {
    buffer[k] = bytes[k] < kFirstPlainCode ? ' ' : static_cast<char>(bytes[k]);
  }
  return {buffer.data(), length};
}

void LoadRecordValues(platform::Env& env, RunState& state) {
  state.RunStatus = values_status::kLoaded;
  FetchNextRecord(state);
  if (state.RunStatus != fetch_status::kFetched) {
    state.RunStatus = values_status::kNotLoaded;
    return;
  }
  LineStore& lines = state.Form->Lines;
  FieldValueBuffer buffer;
  for (std::int16_t i = 1; i <= state.FieldCount; ++i) {
    GotoLine(lines, i);
    const std::string_view value = ExtractFieldValue(env, state, i, buffer);
    if (state.RunStatus != values_status::kLoaded) return;
    if (IsMemo(state.Form->FieldTable[static_cast<std::size_t>(i)])) continue;
    if (!WriteCurrentLine(lines, common::TrimRight(value))) {
      state.RunStatus = values_status::kNotLoaded;
      return;
    }
  }
}

}  // namespace convert
