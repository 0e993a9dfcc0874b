// The shared Env, check and input layouts of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "convert/state/run_state.h"
#include "platform/memory_budget.h"

namespace fuzz {
namespace {

// Turns the bytes of a fuzz input into structured choices and back, and lets the targets fail by
// aborting. The split and decode functions refuse an input shorter than its fixed header and
// accept any other, since masks and modulo bring the choices into range. The join and encode
// functions write the same layouts, so a change on one side needs its match on the other. Decoded
// texts are views into the caller's bytes, which must outlive them.
constexpr std::size_t kBudgetBase = 32768;
constexpr std::size_t kBudgetStep = 160;

template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& pool, std::uint8_t choice) {
  return pool[choice % N];
}

}  // namespace

void FuzzEnv::Exit(int code) {
  const std::string console = ConsoleText();
  std::fprintf(stderr,
               "fatal error path reached, exit code %d\nconsole:\n%s\nstandard output:\n%s\n", code,
               console.c_str(), StandardOutput().c_str());
  std::abort();
}

void Require(bool condition, const char* what, const char* file, int line) {
  if (condition) return;
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

std::string_view AsText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::optional<TableInput> SplitTableInput(std::span<const std::uint8_t> data) {
  if (data.size() < kTableInputHeader) return std::nullopt;
  // The high byte is widened before the shift; bytes 0x34 0x12 give 0x1234, a length of 4,660.
  const std::size_t table_length = data[0] | std::size_t{data[1]} << 8;
  TableInput input;
  input.budget_bytes =
      data[2] == 0 ? platform::MemoryBudget::kDefaultBytes : kBudgetBase + kBudgetStep * data[2];
  const std::string_view rest = AsText(data.subspan(kTableInputHeader));
  input.table = rest.substr(0, table_length);
  // The memo starts after the bytes really taken, not after the stated length: substr throws when
  // its start lies past the end.
  input.memo = rest.substr(input.table.size());
  return input;
}

std::string JoinTableInput(std::uint8_t budget_choice, std::string_view table,
                           std::string_view memo) {
  std::string input;
  input.push_back(static_cast<char>(table.size() & 0xFF));
  input.push_back(static_cast<char>(table.size() >> 8 & 0xFF));
  input.push_back(static_cast<char>(budget_choice));
  input.append(table).append(memo);
  return input;
}

std::optional<MergeInput> DecodeMergeInput(std::span<const std::uint8_t> data) {
  if (data.size() < kMergeInputHeader) return std::nullopt;
  MergeInput input;
  const std::uint8_t flags = data[0];
  input.common_mode = (flags & 1) != 0;
  input.name_choice = static_cast<std::uint8_t>(flags >> 1 & 3);
  // Three bits give 0 .. 7, so the count cannot pass the seven mappings of the array. Flag byte
  // 0xA5 decodes to common mode, name 2, 4 mappings and key 2.
  input.mapping_count = static_cast<std::uint8_t>(flags >> 3 & 7);
  input.key_choice = static_cast<std::uint8_t>(flags >> 6 & 3);
  input.top_line = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  // The mappings fill bytes 3 .. 23 and the value choices 24 .. 42; all are read whatever
  // mapping_count says, so the old file starts at byte 43.
  std::size_t p = 3;
  for (MergeMapping& mapping : input.mappings) {
    mapping = {data[p], data[p + 1], data[p + 2]};
    p += 3;
  }
  for (std::uint8_t& value : input.values) value = data[p++];
  input.old_file = AsText(data.subspan(p));
  return input;
}

std::string EncodeMergeInput(const MergeInput& input) {
  std::string out;
  out.push_back(static_cast<char>((input.common_mode ? 1 : 0) | (input.name_choice & 3) << 1 |
                                  (input.mapping_count & 7) << 3 | (input.key_choice & 3) << 6));
  out.push_back(static_cast<char>(input.top_line & 0xFF));
  out.push_back(static_cast<char>(input.top_line >> 8));
  for (const MergeMapping& mapping : input.mappings) {
    out.push_back(static_cast<char>(mapping.line_low));
    out.push_back(static_cast<char>(mapping.line_high));
    out.push_back(static_cast<char>(mapping.field));
  }
  for (const std::uint8_t value : input.values) out.push_back(static_cast<char>(value));
  out.append(input.old_file);
  return out;
}

std::int16_t MappedLine(const MergeMapping& mapping) {
  if ((mapping.line_high & 0x80) == 0) return static_cast<std::int16_t>(1 + mapping.line_low % 64);
  const int raw = (mapping.line_high & 0x7F) * 256 + mapping.line_low;
  return static_cast<std::int16_t>(1 + raw % convert::kLineMapSize);
}

DdaFileChoice MergeFileName(std::uint8_t choice) {
  // Both names of a pair must mean the same file, since the merge target stores the old file under
  // on_disk and then expects no third file.
  static constexpr std::array<DdaFileChoice, 4> kNames = {{
      {"DDA\\00010000.DDA", "DDA/00010000.DDA"},
      {"dda\\00010000.dda", "DDA/00010000.DDA"},
      {"OLD.DDA", "OLD.DDA"},
      {"DDA\\A.B.DDA", "DDA/A.B.DDA"},  // its temporary file is "DDA\A.DD$"
  }};
  return kNames[choice % kNames.size()];
}

std::string_view MergeKey(std::uint8_t choice) {
  static constexpr std::array<std::string_view, 4> kKeys = {
      "A100",
      "  lead and trail  ",
      "LONG-KEY-0123456789-0123456789-ABCDEFGHIJ",
      "K\x14\x13memo key",
  };
  return Pick(kKeys, choice);
}

std::string_view MergeValue(std::uint8_t choice) {
  // These strings are static because kValues keeps views into them, and they must be built before
  // it.
  static const std::string kWide(300, 'w');
  static const std::string kLongMemo = [] {
    std::string memo;
    while (memo.size() < 16830) memo += "memo line\x14\x13";
    // Each turn adds 11 characters, so 1,530 turns end at exactly 16,830, the memo limit that the
    // table target checks.
    memo.resize(16830);
    return memo;
  }();
  static const std::array<std::string_view, 13> kValues = {
      "",
      "new note",
      "x",
      "   12.50",
      "trailing blanks   ",
      "\x14\x13memo\x14\x13text",
      kWide,
      kLongMemo,
      "CR\rinside",
      "LF\ninside",
      "\x1a",
      "9 looks numbered",
      "tab\tinside",
  };
  return Pick(kValues, choice);
}

}  // namespace fuzz
