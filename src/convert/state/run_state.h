// RunState: the state of one conversion run that the driver, the table reader, the line store and
// the DDA files share. Plain data, owned by the driver and passed by reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/short_str.h"
#include "convert/state/form_scope.h"
#include "convert/state/run_observer.h"
#include "platform/memory_budget.h"

namespace convert {

// Outcome of the last reader or writer step; 0 is success. The meaning of other values depends on
// the operation that set it (each operation's header names its values).
using RunStatus = std::int16_t;
inline constexpr RunStatus kRunStatusOk = 0;

// The longest DDA file name the run keeps; longer names are cut.
inline constexpr std::size_t kDdaFileNameBound = 64;

inline constexpr int kLineMapSize = 15000;

struct RunState {
  bool CommonMode = false;
  common::ShortStr<64> DataFileName;
  common::ShortStr<64> TableName;
  std::int16_t SectionNo = 0;
  // Field whose value is the record key; 0 stands for field 1.
  std::int16_t KeyField = 1;
  std::int16_t TopLine = 0;
  // DDA line number -> field number, entries 1 .. kLineMapSize; 0 = not mapped; entry 0 unused.
  std::array<std::int16_t, kLineMapSize + 1> LineMap{};
  std::uint32_t RecordCount = 0;
  std::uint16_t HeaderLength = 0;
  std::uint16_t RecordLength = 0;
  std::int16_t FieldCount = 0;
  std::uint32_t RecordNo = 0;
  // 1-based position in the BlockBuffer of the current record's deletion flag (1 to 128).
  std::uint16_t RecordOffset = 1;
  common::ShortStr<kDdaFileNameBound> DdaFileName;
  ::convert::RunStatus RunStatus = kRunStatusOk;

  // The highest serial number NextSerialName has given in this run; none before the first.
  std::optional<double> LastSerial;

  // The per-form memory scope: emplaced at the top of each forms-list line, reset on leaving it.
  // Holds the BlockBuffer, the FieldTable, the LineStore and the open table file.
  std::optional<FormScope> Form;
  // The budget each form's scope starts with; tests set it small to reach the shortage paths.
  std::size_t FormMemoryBytes = platform::MemoryBudget::kDefaultBytes;
  // Told what the run does, where someone watches it (the check); null otherwise.
  RunObserver* Observer = nullptr;
};

}  // namespace convert
