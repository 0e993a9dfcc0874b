// Fetching the next live record of the open data table into the BlockBuffer, by its computed
// position, skipping deleted records.
#pragma once

#include "convert/state/run_state.h"

namespace convert {

// RunStatus values of FetchNextRecord.
namespace fetch_status {
inline constexpr RunStatus kFetched = 0;
// Reading the table failed, or the file ends before the record does (a header announcing more
// records than the file holds): the record is not converted.
inline constexpr RunStatus kReadFailure = 1;
inline constexpr RunStatus kNoRecordLeft = 2;  // RecordNo is above RecordCount
}  // namespace fetch_status

// Reads record RecordNo (from 1) of state.Form->TableFile: it starts at byte HeaderLength +
// (RecordNo - 1) * RecordLength (64-bit), and the blocks from the one holding its first byte to
// the one holding its last are read, in one read, into the start of the BlockBuffer; RecordOffset
// becomes the 1-based buffer position of its deletion flag. A deleted record ("*") moves RecordNo
// on to the next record, so RecordNo ends at most at RecordCount + 1. Sets RunStatus to a
// fetch_status value; after kFetched, RecordNo is the live record's number. Expects
// ReadFieldLayout to have given layout_status::kReady. Allocates nothing.
void FetchNextRecord(RunState& state);

}  // namespace convert
