// The text of a memo field, read from the table's memo file (.DBT) and converted into one line.
#pragma once

#include <cstddef>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// RunStatus values that ReadMemoText adds to those of LoadRecordValues.
namespace memo_status {
inline constexpr RunStatus kBlockUnreadable = 1;  // reading the memo file failed
inline constexpr RunStatus kNotStored = -1;       // memo file missing, or the line refused to grow
}  // namespace memo_status

// Reads the memo text that the memo field at BlockBuffer position `position` (1-based) names and
// writes it into the current line of state.Form->Lines. The field's 10 bytes (those past the
// record's end count as blanks) give the block number: a blank sets it back to 0, any other byte
// makes it number * 10 + (code - 48), in 32-bit two's complement. Block 0 gives an empty line
// without opening the memo file. Otherwise the memo file is opened for reading; when it does not
// open, "File " + name + " missing " is written at the top left of the console, followed by a
// pause of 1,500 ms, and RunStatus is kNotStored. A negative block number, or one whose block the
// file does not reach, gives an empty line. The text runs from the block's first byte, block by
// block (512 bytes each), to the first code 26 or the end of the file; the codes 0 to 9 and 12
// are dropped, 13 10 becomes 20 19, blanks + 141 10 become 19, and every other 13 or 10 (a lone
// CR, a lone LF, one with a dropped code between them) becomes 20 19 too, so that the text holds
// no byte that ends a line of its DDA file; the line gets the first 16,830
// characters, and a text that had more adds 1 to state.Form->MemoTextsCut. A failed read gives
// kBlockUnreadable, and the line is not written; a line that refuses to grow gives kNotStored and
// keeps its old text. Otherwise RunStatus is left as it is. The memo file is closed again before
// the call returns. Reading stops once later bytes can no longer change the kept text; runs of
// blocks that hold only dropped codes are noted in state.Form->MemoRuns and not read again while
// the memo file keeps its stamp.
void ReadMemoText(platform::Env& env, RunState& state, std::size_t position);

}  // namespace convert
