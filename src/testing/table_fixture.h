// A form set up the way the driver sets it up, over a FakeEnv, for the table reader's tests: the
// per-form scope, the BlockBuffer, the line store, and the calls up to the record loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/state/run_state.h"
#include "testing/fake_env.h"

namespace convert {

inline constexpr std::string_view kTableName = "FORM.DBF";
inline constexpr std::string_view kMemoName = "FORM.DBT";

class TableFixture {
 public:
  explicit TableFixture(std::size_t budget_bytes = platform::MemoryBudget::kDefaultBytes);

  // Puts the table (and the memo file) in place under kTableName (kMemoName).
  void PutTable(std::string_view bytes) { env.WriteFile(kTableName, bytes); }
  void PutMemo(std::string_view bytes) { env.WriteFile(kMemoName, bytes); }

  // ResetReader and OpenDataTable (a test failure when it gives false), then the line store of
  // FieldCount + 2 appended lines, RecordNo 0, the zeroed half of the BlockBuffer and RunStatus 0,
  // then ReadFieldLayout. Gives ReadFieldLayout's RunStatus.
  RunStatus Open();
  // The driver's step of the record loop: RecordNo + 1, RunStatus 0, LoadRecordValues. Gives
  // the RunStatus.
  RunStatus Next();
  // Loads record `record_no` as the driver would reach it.
  RunStatus LoadRecord(std::uint32_t record_no);

  // The text of line i of the line store.
  std::string Line(int i);
  // Lines 1 .. FieldCount.
  std::vector<std::string> Values();
  // Offsets of the ReadAt calls on `name` so far, in order.
  std::vector<std::uint64_t> ReadOffsets(std::string_view name) const;

  FormScope& form() { return *state.Form; }

  testsupport::FakeEnv env;
  // The Env that Open and Next hand to the reader.
  platform::Env* reader_env = &env;
  RunState state;
};

}  // namespace convert
