// The record fetch.
#include "convert/table/record_fetch.h"

#include <limits>

#include "convert/table/table_blocks.h"

namespace convert {

void FetchNextRecord(RunState& state) {
  FormScope& form = *state.Form;
  while (true) {
    state.RunStatus = fetch_status::kFetched;
    if (state.RecordNo > state.RecordCount) {
      state.RunStatus = fetch_status::kNoRecordLeft;
      return;
    }
    const std::uint64_t byte_offset =
        state.HeaderLength + (std::uint64_t{state.RecordNo} - 1) * state.RecordLength;
    const std::uint64_t block_no = byte_offset / kTableBlockSize;
    state.RecordOffset = static_cast<std::uint16_t>(byte_offset % kTableBlockSize + 1);
    const int block_count =
        (state.RecordLength + state.RecordOffset - 2) / static_cast<int>(kTableBlockSize) + 1;
    // Only the bytes up to the record's end must be there: the last block of a table may be short.
    const std::size_t record_end = state.RecordOffset - 1u + state.RecordLength;
    std::size_t delivered = 0;
    if (form.TableFile == nullptr ||
        !ReadTableBlocks(*form.TableFile, block_no, static_cast<std::size_t>(block_count),
                         form.BlockBuffer, &delivered)
             .ok() ||
        delivered < record_end) {
      state.RunStatus = fetch_status::kReadFailure;
      return;
    }
    if (form.BlockBuffer[state.RecordOffset - 1u] != '*') return;
    // The largest record number cannot be passed: RecordNo stays at the last record.
    if (state.RecordNo == std::numeric_limits<std::uint32_t>::max()) {
      state.RunStatus = fetch_status::kNoRecordLeft;
      return;
    }
    ++state.RecordNo;
  }
}

}  // namespace convert
