// The driver's steps around the table reader, for its tests.
#include "testing/table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "convert/linestore/line_store.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"

namespace convert {

TableFixture::TableFixture(std::size_t budget_bytes) {
  state.DataFileName = kTableName;
  state.Form.emplace(budget_bytes);
  // Not zero: what the reader relies on being zero, it zeroes itself or has the driver zero.
  form().BlockBuffer.assign(kBlockBufferSize, 0xA5);
}

RunStatus TableFixture::Open() {
  if (!OpenForm(*reader_env, state)) ADD_FAILURE() << "OpenForm gave false";
  // Not zero: what the reader relies on being zero, it zeroes itself.
  std::fill(form().BlockBuffer.begin() + kZeroedBlockBytes, form().BlockBuffer.end(), 0xA5);
  InitRecordLines(form().Lines, form().Budget, state.FieldCount + 2);
  ReadFormLayout(*reader_env, state);
  return state.RunStatus;
}

RunStatus TableFixture::Next() {
  ++state.RecordNo;
  state.RunStatus = kRunStatusOk;
  LoadRecordValues(*reader_env, state);
  return state.RunStatus;
}

RunStatus TableFixture::LoadRecord(std::uint32_t record_no) {
  state.RecordNo = record_no - 1;
  return Next();
}

std::string TableFixture::Line(int i) {
  GotoLine(form().Lines, static_cast<std::int16_t>(i));
  const TextLine& line = *form().Lines.CurrentDocument.CurrentLine;
  return std::string(line.Text.get() + line.Start, static_cast<std::size_t>(line.Length));
}

std::vector<std::string> TableFixture::Values() {
  std::vector<std::string> values;
  for (int i = 1; i <= state.FieldCount; ++i) values.push_back(Line(i));
  return values;
}

std::vector<std::uint64_t> TableFixture::ReadOffsets(std::string_view name) const {
  std::vector<std::uint64_t> offsets;
  for (const testsupport::FakeEnv::Operation& op : env.Operations()) {
    if (op.kind == testsupport::FakeEnv::OpKind::kReadAt && op.name == name) {
      offsets.push_back(std::stoull(op.detail));
    }
  }
  return offsets;
}

}  // namespace convert
