// The numbered lines of a DDA file: the record's mapped field values and, in a merge, the old
// file's other lines, written in ascending order of line number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/short_str.h"
#include "common/text_file.h"
#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// The two files an update has open: the DDA file (new, or old and read), and the temporary file
// that receives a merge.
enum class DdaSlot { kDdaFile = 1, kTempFile = 2 };

// The state of one UpdateDdaFile call; nothing of it survives the call.
struct DdaFileUpdate {
  // True when the DDA file is being created; false when it is merged.
  bool NewFile = false;
  std::string TempName;
  // The DDA file's slot: the new DDA file being written, or the old DDA file being read.
  std::unique_ptr<common::TextWriter> NewDdaFile;
  std::unique_ptr<common::TextReader> OldDdaFile;
  // The temporary file's slot: the file that receives a merge.
  std::unique_ptr<common::TextWriter> TempFile;
  // The key value as the key line was written, trailing blanks removed.
  common::ShortStr<255> RecordKey;
  // The highest line number the merge walks.
  std::int32_t MergeTop = 0;
  // The old line the last search stopped on: its number (0 when none) and its whole text (the
  // characters after the one that follows the number, up to the line end).
  std::int32_t CurOldLine = 0;
  std::string OldLineText;
  // The old file's first line ends with a lone LF: FindOldLine then ends lines at a lone LF too.
  bool LfLineEnds = false;
  // The last character read from the old file, and whether it was a LF without a CR before it.
  char LastChar = 0;
  bool LoneLf = false;
};

// Reads and drops the old file's key line, and notes how that line ends. A read error ends the
// program through the fatal error path (the temporary file, if any, is removed first).
void SkipOldKeyLine(platform::Env& env, RunState& state, DdaFileUpdate& update);

// Writes the value of field `field` as line `line_number` ("N value", CR LF) into the file being
// written (the new DDA file, or the temporary file of a merge); an empty value writes nothing. A
// write error the file has shown so far ends the program through the fatal error path. Line number
// 0 writes the key line (the value alone) and sets RecordKey to the value's first 255 characters
// without trailing blanks (empty for an empty value).
void WriteFieldLine(platform::Env& env, RunState& state, DdaFileUpdate& update,
                    std::int16_t line_number, std::int16_t field);

// Writes the numbered lines for 1 .. MergeTop, MergeTop being the higher of state.TopLine and, in
// a merge, HighestOldLineNumber: a line mapped in state.LineMap gets the record's value, every
// other line the old file's text (FindOldLine, CopyOldLine). The old file must stand just after
// its key line. The cost grows with the old file's size and the mapped lines, not with MergeTop.
void MergeLines(platform::Env& env, RunState& state, DdaFileUpdate& update);

// The highest line number of the old file: of every non-empty line after the key line (lines end
// at CR LF, CR or LF; the first 255 characters count; trailing blanks removed), the part before
// its first blank as an integer (0 when it is not one). Leaves the old file just after its key
// line again.
std::int32_t HighestOldLineNumber(platform::Env& env, RunState& state, DdaFileUpdate& update);

// Reads forward in the old file to the line numbered `line_number`: true when that line was read
// (its text is in OldLineText); false when the search met a higher-numbered line (held in
// CurOldLine and OldLineText until the merge reaches it), a line without a number, an empty line,
// a number above MergeTop, or the end of the file. A CR ends a line (also a lone LF when the key
// line ended so); other LFs are dropped; the character after a line's digits is dropped, whatever
// it is. A last line without a line end counts as ended.
bool FindOldLine(platform::Env& env, RunState& state, DdaFileUpdate& update,
                 std::int32_t line_number);

// Writes the held old line as line `line_number` into the temporary file, unless its text is
// empty.
void CopyOldLine(DdaFileUpdate& update, std::int32_t line_number);

// The fatal error path for a write error in the file being written or a read error of the old
// file: the half-written file (the new DDA file, or the temporary file) is removed first.
// The failure is reported at the caller's place.
[[noreturn]] void AbandonDdaFile(platform::Env& env, RunState& state, DdaFileUpdate& update,
                                 platform::IoStatus status, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE());

}  // namespace convert
