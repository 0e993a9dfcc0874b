// The merge of a record's values with an old DDA file's lines. The old file is read the way the
// existing DDA files and the application that reads them expect, quirks included; the walk over
// line numbers skips the numbers at which nothing can happen, so that a file with a line
// 2,000,000,000 costs no more than its lines.
#include "convert/dda/line_merge.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "common/chars.h"
#include "common/fatal.h"
#include "common/text_ops.h"
#include "convert/dda/dda_table.h"
#include "convert/linestore/field_value.h"

namespace convert {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

common::TextWriter& Output(DdaFileUpdate& update) {
  return update.NewFile ? *update.NewDdaFile : *update.TempFile;
}

void WriteLineNumber(common::TextWriter& out, std::int64_t line_number) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, line_number).ptr;
  *end++ = ' ';
  out.Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::int16_t MappedField(const RunState& state, std::int64_t line_number) {
  return line_number <= kLineMapSize ? state.LineMap[static_cast<std::size_t>(line_number)] : 0;
}

// The first mapped line number in [from, to), or `to` when there is none.
std::int64_t FirstMappedBefore(const RunState& state, std::int64_t from, std::int64_t to) {
  const std::int64_t last = std::min<std::int64_t>(to, kLineMapSize + 1);
  for (std::int64_t n = from; n < last; ++n) {
    if (state.LineMap[static_cast<std::size_t>(n)] > 0) return n;
  }
  return to;
}

bool OldFileAtEnd(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  common::TextReader& reader = *update.OldDdaFile;
  if (!reader.AtEnd()) return false;
  if (!reader.status().ok()) AbandonDdaFile(env, state, update, reader.status());
  return true;
}

// The next character of the old file; false at its end. Inline, apart from the end: it is called
// for every character that is not in a run of plain text.
inline bool NextOldChar(platform::Env& env, RunState& state, DdaFileUpdate& update, char* c) {
  if (OldFileAtEnd(env, state, update)) [[unlikely]] {
    return false;
  }
  common::TextReader& reader = *update.OldDdaFile;
  *c = reader.ReadChar();
  if (!reader.status().ok()) [[unlikely]] {
    AbandonDdaFile(env, state, update, reader.status());
  }
  update.LoneLf = *c == kLf && update.LastChar != kCr;
  update.LastChar = *c;
  return true;
}

// Takes the plain text that follows the character just read (no CR, LF or Ctrl-Z in it) at once,
// adding it to `text` when that is given.
void TakePlainRun(DdaFileUpdate& update, std::string* text) {
  const std::string_view run = update.OldDdaFile->ReadPlainRun();
  if (run.empty()) return;
  if (text != nullptr) text->append(run);
  update.LastChar = run.back();
  update.LoneLf = false;
}

// Whether `c`, just read, ends an old line.
bool IsOldLineEnd(const DdaFileUpdate& update, char c) {
  return c == kCr || (c == kLf && update.LfLineEnds && update.LoneLf);
}

// Collects the digits that start a line, `c` being the first character. The character after
// them is consumed and dropped, whatever it is, so a CR right after the digits makes the next
// line this line's text. A number above 2,147,483,647 counts as no number.
std::int32_t ReadLineNumber(platform::Env& env, RunState& state, DdaFileUpdate& update, char c) {
  std::int64_t value = 0;
  bool too_big = false;
  while (common::IsDigit(c)) {
    if (!too_big) {
      value = value * 10 + (c - '0');
      too_big = value > std::numeric_limits<std::int32_t>::max();
    }
    if (!NextOldChar(env, state, update, &c)) c = common::kCtrlZByte;
  }
  return too_big ? 0 : static_cast<std::int32_t>(value);
}

void SkipOldLine(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  char c = 0;
  while (NextOldChar(env, state, update, &c) && !IsOldLineEnd(update, c)) {
    TakePlainRun(update, nullptr);
  }
}

// The highest line number of `text`, the old file's lines after its key line, read as the
// line-by-line reading reads them: a line that starts with digits up to a blank or its end has
// their number, any other none. A line that starts with a sign or a '$', or whose digits may be
// cut at 255 characters, gives nullopt: the line-by-line reading then answers.
std::optional<std::int32_t> HighestLeadingNumber(std::string_view text) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
  std::int32_t highest = 0;
  std::size_t next_cr = common::kNotSearched;
  std::size_t next_lf = common::kNotSearched;
  for (std::size_t pos = 0; pos < text.size();) {
    const char lead = text[pos];
    if (lead == '+' || lead == '-' || lead == '$') return std::nullopt;
    std::uint64_t value = 0;
    std::size_t end = pos;
    for (; end < text.size() && common::IsDigit(text[end]) && value <= kLargest; ++end) {
      value = value * 10 + static_cast<std::uint64_t>(text[end] - '0');
    }
    if (end - pos >= common::kMaxLineLength) return std::nullopt;
    const bool number =
        end > pos && value <= kLargest &&
        (end == text.size() || text[end] == ' ' || text[end] == kCr || text[end] == kLf);
    if (number) highest = std::max(highest, static_cast<std::int32_t>(value));
    const std::size_t line_end = std::min(common::NextOf(text, kCr, end, &next_cr),
                                          common::NextOf(text, kLf, end, &next_lf));
    if (line_end == text.size()) break;
    pos =
        line_end +
        (text[line_end] == kCr && line_end + 1 < text.size() && text[line_end + 1] == kLf ? 2 : 1);
  }
  return highest;
}

}  // namespace

void SkipOldKeyLine(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  char c = 0;
  while (NextOldChar(env, state, update, &c) && c != kCr && c != kLf) {
    TakePlainRun(update, nullptr);
  }
  update.LfLineEnds = c == kLf;
}

void WriteFieldLine(platform::Env& env, RunState& state, DdaFileUpdate& update,
                    std::int16_t line_number, std::int16_t field) {
  common::TextWriter& out = Output(update);
  const std::string_view value = FieldValue(state.Form->Lines, field);
  if (line_number == 0) update.RecordKey.Clear();
  if (value.empty()) return;
  if (line_number > 0) WriteLineNumber(out, line_number);
  out.WriteLine(value);
  if (line_number == 0) update.RecordKey = RecordKeyOf(value);
  if (!out.status().ok()) AbandonDdaFile(env, state, update, out.status());
}

void MergeLines(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  update.MergeTop = update.NewFile ? 0 : HighestOldLineNumber(env, state, update);
  if (update.MergeTop < state.TopLine) update.MergeTop = state.TopLine;
  update.CurOldLine = 0;
  update.OldLineText.clear();

  const std::int64_t end = std::int64_t{update.MergeTop} + 1;
  std::int64_t n = 1;
  while (n < end) {
    const std::int16_t field = MappedField(state, n);
    if (field > 0) {
      // The old line n is not copied, even when the value is empty.
      WriteFieldLine(env, state, update, static_cast<std::int16_t>(n), field);
      ++n;
      continue;
    }
    // The next unmapped number at which the old file can matter: the held line's, the next one
    // while the old file has characters left, none for a new file or an old file read to its end.
    std::int64_t resume = end;
    if (!update.NewFile) {
      if (update.CurOldLine == n) {
        CopyOldLine(update, static_cast<std::int32_t>(n));
      } else if (update.CurOldLine < n &&
                 FindOldLine(env, state, update, static_cast<std::int32_t>(n))) {
        CopyOldLine(update, static_cast<std::int32_t>(n));
      }
      if (update.CurOldLine > n) {
        resume = std::min<std::int64_t>(update.CurOldLine, end);
      } else if (!OldFileAtEnd(env, state, update)) {
        resume = n + 1;
      }
    }
    n = FirstMappedBefore(state, n + 1, resume);
  }
}

std::int32_t HighestOldLineNumber(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  common::TextReader& reader = *update.OldDdaFile;
  const std::optional<std::string_view> rest = reader.BufferedRest();
  const std::optional<std::int32_t> fast = rest ? HighestLeadingNumber(*rest) : std::nullopt;
  std::int32_t highest = fast.value_or(0);
  while (!fast && !reader.AtEnd()) {
    const std::string_view line = common::TrimRight(reader.ReadLine());
    if (line.empty()) continue;
    highest = std::max(highest, common::ParseInteger(line.substr(0, line.find(' '))).value);
  }
  reader.Rewind();
  (void)reader.ReadLine();
  // A read error would make the merge drop the old lines it did not see.
  if (!reader.status().ok()) AbandonDdaFile(env, state, update, reader.status());
  update.LastChar = 0;
  update.LoneLf = false;
  return highest;
}

bool FindOldLine(platform::Env& env, RunState& state, DdaFileUpdate& update,
                 std::int32_t line_number) {
  update.CurOldLine = 0;
  bool found = false;
  bool in_text = false;
  for (;;) {
    char c = 0;
    if (!NextOldChar(env, state, update, &c)) {
      if (!in_text) return false;
      c = kCr;  // a last line without a line end ends with the file
    }
    if (IsOldLineEnd(update, c)) {
      if (update.CurOldLine == 0 || update.CurOldLine > update.MergeTop) return false;
      if (found) return true;
      if (update.CurOldLine > line_number) return false;  // held, read ahead
      // An empty line after a skipped numbered line: the search goes on.
      in_text = false;
      continue;
    }
    if (c == kLf) continue;
    if (in_text) {
      update.OldLineText.push_back(c);
      TakePlainRun(update, &update.OldLineText);
      continue;
    }
    update.CurOldLine = ReadLineNumber(env, state, update, c);
    if (update.CurOldLine < line_number) {
      SkipOldLine(env, state, update);
      continue;
    }
    found = update.CurOldLine == line_number;
    in_text = true;
    update.OldLineText.clear();
  }
}

void CopyOldLine(DdaFileUpdate& update, std::int32_t line_number) {
  if (update.OldLineText.empty()) return;  // an old line without text is dropped
  WriteLineNumber(*update.TempFile, line_number);
  update.TempFile->WriteLine(update.OldLineText);
}

void AbandonDdaFile(platform::Env& env, RunState& state, DdaFileUpdate& update,
                    platform::IoStatus status, const char* file, int line) {
  const bool created = update.NewFile ? update.NewDdaFile != nullptr : update.TempFile != nullptr;
  const std::string written = update.NewFile ? state.DdaFileName.str() : update.TempName;
  update.NewDdaFile.reset();
  update.TempFile.reset();
  update.OldDdaFile.reset();
  if (created) (void)env.Remove(written);
  common::FatalIoError(env, status, file, line);
}

}  // namespace convert
