// The per-form memory scope: everything one form allocates, freed at once when the driver leaves
// the form, so that every form starts with the same free memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "convert/linestore/line_store.h"
#include "convert/state/field_info.h"
#include "platform/env.h"
#include "platform/memory_budget.h"

namespace convert {

inline constexpr std::size_t kBlockBufferSize = 32768;
// The part of the BlockBuffer that the reader clears before it reads a table's header.
inline constexpr std::size_t kZeroedBlockBytes = kBlockBufferSize / 2;

// What the memo text reader has learned of the form's memo file, so that no part of it is read
// twice for nothing: runs of whole blocks that hold only codes a memo text drops (0 to 9, 12),
// by first block, each with the block after it and its last byte. Valid while the file shows
// the stamp they were found with.
struct MemoBlockRuns {
  struct Run {
    std::uint64_t End = 0;
    std::uint8_t Last = 0;
  };
  std::uint64_t Stamp = 0;
  std::map<std::uint64_t, Run> Runs;
};

struct FormScope {
  explicit FormScope(std::size_t budget_bytes) : Budget(budget_bytes) {}
  FormScope(const FormScope&) = delete;
  FormScope& operator=(const FormScope&) = delete;

  // Declared first so that it outlives everything charged to it.
  platform::MemoryBudget Budget;
  // kBlockBufferSize bytes once the form has allocated it; positions are counted from 1, so
  // position p is BlockBuffer[p - 1].
  std::vector<std::uint8_t> BlockBuffer;
  // Entries 1 .. FieldCount; entry 0 is unused.
  std::vector<FieldInfo> FieldTable;
  LineStore Lines;
  // The open data table, from ReadFieldLayout to FinishDataTable.
  std::unique_ptr<platform::ReadableFile> TableFile;
  MemoBlockRuns MemoRuns;
  // The memo texts read for the form whose ends were cut off at the line's limit.
  std::uint32_t MemoTextsCut = 0;
};

}  // namespace convert
