// Fuzz target: a record merged into an old DDA file of arbitrary bytes. The merged file must be
// well formed: the key line, then numbered lines in strictly ascending order, each mapped line
// holding the record's value and each other line text of the old file; nothing else is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_ops.h"
#include "convert/dda/dda_file.h"
#include "convert/dda/dda_table.h"
#include "convert/linestore/field_value.h"
#include "fuzz/fuzz_support.h"
#include "storage/name_resolving_env.h"
#include "testing/dda_record.h"

namespace {

using fuzz::Require;

constexpr std::string_view kTableFile = "DDA.LST";
// Old files may number lines past the LineMap's end. Such numbers are accepted up to this bound
// and count as unmapped.
constexpr std::int64_t kLargestLineNumber = 2147483647;

bool HasLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A decimal line number without sign or leading zeros, 1 .. kLargestLineNumber; 0 otherwise.
std::int64_t LineNumberOf(std::string_view digits) {
  // Ten digits at most keep `number` far below the 64-bit limit, so the loop cannot overflow; the
  // bound is applied afterwards. "2147483648" passes here and still gives 0, as do "0" and "007"
  // at once.
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  std::int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= kLargestLineNumber ? number : 0;
}

// Expects `state` as the merge left it, and a key and mapped values without line ends, because it
// splits the file at each CR LF and takes each piece as one whole line.
void CheckMerged(std::string_view merged, std::string_view old_file, convert::RunState& state,
                 std::string_view key) {
  Require(merged.empty() || merged.ends_with("\r\n"), "the file ends with a line end");
  std::vector<std::string_view> lines;
  // The check above makes every search succeed. Without a closing CR LF, `end` would be npos and
  // `end + 2` would wrap to 1, so the loop would not finish. "K\r\n5 x\r\n" gives "K" and "5 x",
  // with `start` going 0, 3, 8.
  for (std::size_t start = 0; start < merged.size();) {
    const std::size_t end = merged.find("\r\n", start);
    lines.push_back(merged.substr(start, end - start));
    start = end + 2;
  }
  std::size_t next = 0;
  if (!key.empty()) {
    Require(!lines.empty() && lines[0] == key, "the key line first");
    next = 1;
  }
  // Old lines are copied without their LFs.
  std::string old_text(old_file);
  std::erase(old_text, '\n');

  std::int64_t previous = 0;
  std::vector<bool> written(convert::kLineMapSize + 1, false);
  for (; next < lines.size(); ++next) {
    const std::string_view line = lines[next];
    // Only the first blank separates number from text; further blanks belong to the text, so "12
    // x" holds " x".
    const std::size_t blank = line.find(' ');
    Require(blank != std::string_view::npos, "a numbered line has its blank");
    const std::int64_t number = LineNumberOf(line.substr(0, blank));
    const std::string_view text = line.substr(blank + 1);
    // LineNumberOf gives 0 for a malformed number and `previous` starts at 0, so this one
    // comparison rejects bad numbers, duplicates and wrong order.
    Require(number > previous, "line numbers in range and strictly ascending");
    Require(!text.empty(), "no line without text");
    previous = number;
    // The size test comes before the index: a number above kLineMapSize has no entry and is
    // treated as unmapped.
    const std::int16_t field =
        number <= convert::kLineMapSize ? state.LineMap[static_cast<std::size_t>(number)] : 0;
    if (field > 0) {
      Require(text == convert::FieldValue(state.Form->Lines, field),
              "a mapped line holds its value");
      written[static_cast<std::size_t>(number)] = true;
    } else {
      // This asks only that the text occurs somewhere in the old file, not that it stood under the
      // same number.
      Require(old_text.find(text) != std::string::npos, "an unmapped line comes from the old file");
    }
  }
  // The loop above sees only lines that are present, so a mapped line that was dropped shows up
  // here. Empty values are exempt, since a line without text may not appear at all.
  for (int n = 1; n <= convert::kLineMapSize; ++n) {
    const std::int16_t field = state.LineMap[static_cast<std::size_t>(n)];
    if (field > 0 && !convert::FieldValue(state.Form->Lines, field).empty()) {
      Require(written[static_cast<std::size_t>(n)], "every mapped value is written");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<fuzz::MergeInput> input = fuzz::DecodeMergeInput({data, size});
  if (!input) return 0;
  const fuzz::DdaFileChoice file = fuzz::MergeFileName(input->name_choice);

  // The merge works through `env`, which resolves names on top of `fake`; the checks read `fake`
  // directly and so see the files under their stored names.
  fuzz::FuzzEnv fake;
  storage::NameResolvingEnv env(fake);
  fake.WriteFile(file.on_disk, input->old_file);
  fake.WriteFile(kTableFile, "");
  convert::DdaRecord record;
  convert::RunState& state = record.state;
  const std::string_view key = fuzz::MergeKey(input->key_choice);
  record.SetField(1, key);
  // Field 1 is the key, so `values` starts at field 2: field 2 takes values[0] and field 20 takes
  // values[18].
  for (int f = 2; f <= fuzz::kMergeFields; ++f) {
    record.SetField(static_cast<std::int16_t>(f),
                    fuzz::MergeValue(input->values[static_cast<std::size_t>(f - 2)]));
  }
  for (int m = 0; m < input->mapping_count; ++m) {
    const fuzz::MergeMapping& mapping = input->mappings[static_cast<std::size_t>(m)];
    // The modulo gives 0 to 20: a field byte of 25 maps field 4, and 21 gives 0, which clears the
    // entry.
    record.Map(fuzz::MappedLine(mapping),
               static_cast<std::int16_t>(mapping.field % (fuzz::kMergeFields + 1)));
  }
  // Taking the maximum keeps TopLine from dropping below a mapped line. The modulo keeps the value
  // within 0 to 15000, which fits 16 bits: 65535 becomes 5531.
  state.TopLine = std::max(
      state.TopLine, static_cast<std::int16_t>(input->top_line % (convert::kLineMapSize + 1)));
  convert::RegisterDdaFile(env, state, record.index, convert::RecordKeyOf(key), file.entry);
  Require(state.RunStatus == convert::dda_status::kOk, "the entry is registered");
  // Copied after the registration and before the merge, so the later comparison shows changes made
  // by the merge alone.
  const std::optional<std::string> table = fake.ReadFile(kTableFile);

  state.CommonMode = input->common_mode;
  convert::UpdateDdaFile(env, state, record.index, 1);
  Require(state.DdaFileName == file.entry, "the key finds its entry");

  const std::vector<std::string> names = fake.FileNames();
  // A count of two together with both names existing leaves no room for a third file.
  Require(names.size() == 2 && fake.Exists(kTableFile) && fake.Exists(file.on_disk),
          "the table and the merged file alone, no temporary file left");
  Require(fake.ReadFile(kTableFile) == table, "a merge leaves the table alone");
  Require(fake.ConsoleText().find(" - Error ***") == std::string::npos, "the files open");

  // A value holding a line end splits its line: the file is then not the merge's alone to shape.
  bool plain_values = !HasLineEnd(key);
  for (int m = 0; m < input->mapping_count; ++m) {
    const std::int16_t line = fuzz::MappedLine(input->mappings[static_cast<std::size_t>(m)]);
    // The field is read from the LineMap, not from the mapping, because another mapping may have
    // changed the same line's entry.
    const std::int16_t field = state.LineMap[static_cast<std::size_t>(line)];
    plain_values =
        plain_values && (field == 0 || !HasLineEnd(convert::FieldValue(state.Form->Lines, field)));
  }
  // Leaving only here keeps the checks on the table, the file names and the console in force for
  // values with line ends too.
  if (!plain_values) return 0;
  const std::string merged = *fake.ReadFile(file.on_disk);
  CheckMerged(merged, input->old_file, state, key);
  // A well-formed file is read back as it was written: the same record merged again changes
  // nothing.
  convert::UpdateDdaFile(env, state, record.index, 1);
  Require(fake.ReadFile(file.on_disk) == merged, "a second merge of the record changes nothing");
  return 0;
}
