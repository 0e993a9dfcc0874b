// Test-only: one record whose field values stand in the line store, ready for UpdateDdaFile, and a
// data directory in memory for it ("\" as separator, names matched without regard to case, over a
// FaultEnv that fails nothing until told).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/dda/dda_file.h"
#include "convert/dda/dda_table.h"
#include "convert/linestore/line_store.h"
#include "convert/state/run_state.h"
#include "storage/name_resolving_env.h"
#include "testing/fake_env.h"
#include "testing/fault_env.h"

namespace convert {

// An entry line of "DDA.LST" as RegisterDdaFile writes it, with its line end.
inline std::string TableEntry(std::string_view key, std::string_view name) {
  std::string line(key);
  line.resize(40, ' ');
  line += name;
  return line + "\r\n";
}

// A RunState whose form has kFields fields, with their values in the line store, for tests and
// benchmarks of UpdateDdaFile.
class DdaRecord {
 public:
  static constexpr int kFields = 20;

  DdaRecord() {
    state.Form.emplace(state.FormMemoryBytes);
    InitRecordLines(state.Form->Lines, state.Form->Budget, kFields + 2);
    state.FieldCount = kFields;
    state.RecordNo = 1;
  }

  // Field `field` (1 .. kFields) holds `value` from now on.
  void SetField(std::int16_t field, std::string_view value) {
    LineStore& lines = state.Form->Lines;
    GotoLine(lines, field);
    TextLine& line = *lines.CurrentDocument.CurrentLine;
    EnsureLineCapacity(
        lines, line,
        static_cast<std::int16_t>(static_cast<std::size_t>(line.Start) + value.size() + 1));
    std::memcpy(line.Text.get() + line.Start, value.data(), value.size());
    line.Length = static_cast<std::int16_t>(value.size());
  }

  // DDA line `line` takes field `field`; TopLine is raised to the line.
  void Map(std::int16_t line, std::int16_t field) {
    state.LineMap[static_cast<std::size_t>(line)] = field;
    state.TopLine = std::max(state.TopLine, line);
  }

  // Gives DDA line `line` the next field that has no line yet (from field 2 on; field 1 is the
  // key), holding `value`.
  void MapValue(std::int16_t line, std::string_view value) {
    SetField(next_field_, value);
    Map(line, next_field_);
    ++next_field_;
  }

  RunState state;
  DdaTableIndex index;

 private:
  std::int16_t next_field_ = 2;
};

// The record over a data directory in memory, which holds the subdirectory "DDA" unless told not.
class DdaTestRecord : public DdaRecord {
 public:
  explicit DdaTestRecord(bool with_dda_directory = true) {
    if (with_dda_directory) fake.MakeDirectory("DDA");
  }

  void Update(std::int16_t key_field = 1) { UpdateDdaFile(env, state, index, key_field); }

  std::string File(std::string_view name) const { return fake.ReadFile(name).value_or("<none>"); }

  testsupport::FakeEnv fake;
  testsupport::FaultEnv fault{fake};
  storage::NameResolvingEnv env{fault};
};

}  // namespace convert
