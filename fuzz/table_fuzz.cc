// Fuzz target: a data table and its memo file, read the way the conversion run reads a form: the
// header probe, the line store, the field layout, the record loop and the close.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/linestore/line_store.h"
#include "convert/state/run_state.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"
#include "convert/table/memo_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using convert::FieldInfo;
using convert::RunState;
using convert::TextLine;
using fuzz::Require;

constexpr std::uint32_t kMaxRecords = 2000;
// Fields visited per input, so that a header announcing many fields and records stays quick.
constexpr std::uint32_t kMaxFieldVisits = 20000;
constexpr std::size_t kMemoTextLimit = 16830;

// An 'M' field of width 0 is not treated as a memo; CheckValues then holds it to its width, so its
// value must be empty.
bool IsMemo(const FieldInfo& field) { return field.Type == 'M' && field.Width != 0; }

// FieldTable is indexed from 1, hence the one extra entry. The first two checks together guarantee
// that table[1] exists before it is read.
void CheckLayout(const RunState& state) {
  const auto& table = state.Form->FieldTable;
  Require(state.FieldCount >= 1 && state.FieldCount <= 799, "FieldCount within 1 .. 799");
  Require(table.size() == static_cast<std::size_t>(state.FieldCount) + 1,
          "one FieldInfo per field");
  Require(table[1].Start == 1, "field 1 starts after the deletion flag");
  // Each start is the sum of what precedes it: widths 10 and 5 after the flag byte give starts 1,
  // 11 and 16.
  for (std::size_t i = 2; i < table.size(); ++i) {
    Require(table[i].Start == table[i - 1].Start + table[i - 1].Width, "fields follow each other");
  }
}

// The lines 1 .. FieldCount after a record was loaded.
void CheckValues(RunState& state) {
  Require(state.RecordNo >= 1 && state.RecordNo <= state.RecordCount, "RecordNo in range");
  // RecordOffset counts from 1 and must be checked before it indexes the block below. It points at
  // the record's deletion flag, where '*' marks a deleted record.
  Require(state.RecordOffset >= 1 && state.RecordOffset <= 128, "RecordOffset within a block");
  Require(state.Form->BlockBuffer[state.RecordOffset - 1u] != '*', "the record is live");
  convert::LineStore& lines = state.Form->Lines;
  for (std::int16_t i = 1; i <= state.FieldCount; ++i) {
    // GotoLine moves the document's current line, which is why `state` is not const here. Line i
    // holds the value of field i.
    convert::GotoLine(lines, i);
    const TextLine& line = *lines.CurrentDocument.CurrentLine;
    // These bounds come before the span is built, since a negative Length would turn into a huge
    // size in the cast.
    Require(line.Start == 0 && line.Length >= 0 && line.Start + line.Length <= line.Capacity,
            "the value lies within its line's buffer");
    // Viewed as unsigned bytes, so that characters from 128 up do not compare as negative and pass
    // for control codes.
    const std::span<const std::uint8_t> value(
        reinterpret_cast<const std::uint8_t*>(line.Text.get()) + line.Start,
        static_cast<std::size_t>(line.Length));
    const FieldInfo& field = state.Form->FieldTable[static_cast<std::size_t>(i)];
    if (IsMemo(field)) {
      Require(value.size() <= kMemoTextLimit, "memo text within its limit");
      // CR and LF are left to the next check. Codes 11 and 14 to 31 are allowed in a memo, whereas
      // a plain value may hold nothing below 16.
      Require(std::none_of(value.begin(), value.end(),
                           [](std::uint8_t c) { return c <= 9 || c == 12; }),
              "memo text without dropped codes");
      // A CR or LF would end the DDA line the text is written into.
      Require(std::none_of(value.begin(), value.end(),
                           [](std::uint8_t c) { return c == '\r' || c == '\n'; }),
              "memo text without line ends");
    } else {
      Require(value.size() <= field.Width, "value within the field's width");
      Require(std::none_of(value.begin(), value.end(), [](std::uint8_t c) { return c < 16; }),
              "value without control codes");
      // A field filled with blanks must therefore come out empty.
      Require(value.empty() || value.back() != ' ', "value without trailing blanks");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<fuzz::TableInput> input = fuzz::SplitTableInput({data, size});
  if (!input) return 0;
  fuzz::FuzzEnv env;
  env.WriteFile("FORM.DBF", input->table);
  // Without memo bytes no memo file is created, so the run also covers a table whose memo file is
  // missing.
  if (!input->memo.empty()) env.WriteFile("FORM.DBT", input->memo);

  RunState state;
  state.DataFileName = "FORM.DBF";
  state.Form.emplace(input->budget_bytes);
  convert::FormScope& form = *state.Form;
  // A budget without room for the BlockBuffer ends the run as a heap overflow.
  if (form.Budget.LargestFreeBlock() < convert::kBlockBufferSize) return 0;
  Require(convert::OpenForm(env, state), "an existing table opens");
  // The line store is sized from FieldCount, so the table has to be opened first. Failing here is
  // an accepted outcome of a small budget.
  if (!convert::InitRecordLines(form.Lines, form.Budget, state.FieldCount + 2)) return 0;
  convert::ReadFormLayout(env, state);
  if (state.RunStatus != convert::layout_status::kReady) {
    Require(state.RunStatus == convert::layout_status::kRefused ||
                state.RunStatus == convert::layout_status::kNoMemory,
            "a refused layout gives -1 or 3");
    // Only a refusal promises a closed table; after a memory shortage nothing is asked of
    // TableFile.
    if (state.RunStatus == convert::layout_status::kRefused) {
      Require(form.TableFile == nullptr, "a refused table is closed");
    }
    return 0;
  }
  Require(form.TableFile != nullptr, "the table stays open for the records");
  CheckLayout(state);

  // The smaller limit wins: up to 9 fields allow 2000 records, 10 fields allow 1818 and 799 fields
  // allow 25. The limit is needed because the header can announce far more records than the input
  // holds.
  const std::uint32_t max_records = std::min<std::uint32_t>(
      kMaxRecords, kMaxFieldVisits / (static_cast<std::uint32_t>(state.FieldCount) + 1));
  for (std::uint32_t visited = 0; state.RecordNo < state.RecordCount && visited < max_records;
       ++visited) {
    // Raised before the load, so the last pass runs with RecordNo equal to RecordCount, and a
    // count of 0 skips the loop.
    ++state.RecordNo;
    // Reset for each record, so that the status tested below belongs to this load. A record that
    // is not loaded does not stop the loop.
    state.RunStatus = convert::kRunStatusOk;
    convert::LoadRecordValues(env, state);
    if (state.RunStatus == convert::values_status::kLoaded) {
      CheckValues(state);
    } else {
      Require(state.RunStatus == convert::values_status::kNotLoaded ||
                  state.RunStatus == convert::values_status::kFieldOutOfRange ||
                  state.RunStatus == convert::memo_status::kNotStored,
              "a record that is not loaded gives 1, 2 or -1");
    }
  }
  // The last record may have left 1, 2 or -1 behind, which would spoil the check after the close.
  // The close is also tested when the record limit stopped the loop early.
  state.RunStatus = convert::kRunStatusOk;
  convert::FinishDataTable(state);
  Require(state.RunStatus == convert::kRunStatusOk && form.TableFile == nullptr,
          "FinishDataTable closes the table");
  // `form` refers into state.Form, so its last use must stay above this line.
  state.Form.reset();
  return 0;
}
