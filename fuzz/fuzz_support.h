// What the fuzz targets and their seed writer share: an in-memory Env on which the fatal error
// path is a crash libFuzzer sees, a check that aborts with its place, and the layouts of the inputs
// that carry more than one file or a few choices besides a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "testing/fake_env.h"

namespace ts = testsupport;

namespace fuzz {

// FakeEnv ends the process with _Exit, which libFuzzer does not take for a crash. Through an Env
// that never fails no input may reach the fatal error path, so reaching it aborts: the console
// text and standard output so far go to standard error first.
class FuzzEnv : public ts::FakeEnv {
 public:
  [[noreturn]] void Exit(int code) override;
};

// Aborts after naming the place and `what` on standard error, unless `condition` holds.
void Require(bool condition, const char* what, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());

// The bytes of an input as text.
std::string_view AsText(std::span<const std::uint8_t> data);

// A data table and its memo file in one input: 2 bytes (little-endian) giving the table's length,
// 1 byte choosing the form's memory budget (0: the default; n: 32,768 + 160 n bytes, to reach the
// shortage paths), the table, then the memo file (absent when empty). A table length beyond the
// input takes what is there.
struct TableInput {
  std::size_t budget_bytes = 0;
  std::string_view table;
  std::string_view memo;
};
inline constexpr std::size_t kTableInputHeader = 3;
std::optional<TableInput> SplitTableInput(std::span<const std::uint8_t> data);
std::string JoinTableInput(std::uint8_t budget_choice, std::string_view table,
                           std::string_view memo);

// A record merged into an old DDA file. The fields of the record come from fixed pools, chosen by
// index (taken modulo the pool's size); field 1 holds the key.
inline constexpr int kMergeFields = 20;
inline constexpr int kMergeMappings = 7;

struct MergeMapping {
  std::uint8_t line_low = 0;
  // High bit set: the line is 1 + ((line_high & 0x7F) * 256 + line_low) % 15000; otherwise
  // 1 + line_low % 64, so that most mapped lines meet the old file's lines.
  std::uint8_t line_high = 0;
  std::uint8_t field = 0;  // taken modulo kMergeFields + 1; 0 clears the entry
};

struct MergeInput {
  bool common_mode = false;
  std::uint8_t name_choice = 0;  // the DDA file's name, from MergeFileName
  std::uint8_t key_choice = 0;   // field 1, from MergeKey
  std::uint8_t mapping_count = 0;
  std::uint16_t top_line = 0;  // TopLine is the higher of this (modulo 15001) and the mapped lines
  std::array<MergeMapping, kMergeMappings> mappings{};
  std::array<std::uint8_t, kMergeFields - 1> values{};  // fields 2 .. kMergeFields, from MergeValue
  std::string_view old_file;
};

// Layout: 1 flag byte (bit 0 common mode, bits 1-2 the name, bits 3-5 the number of mappings,
// bits 6-7 the key), 2 bytes of top line (little-endian), the mappings (3 bytes each), the value
// choices, then the old DDA file.
inline constexpr std::size_t kMergeInputHeader = 1 + 2 + 3 * kMergeMappings + (kMergeFields - 1);
std::optional<MergeInput> DecodeMergeInput(std::span<const std::uint8_t> data);
std::string EncodeMergeInput(const MergeInput& input);

// The DDA line that a mapping names.
std::int16_t MappedLine(const MergeMapping& mapping);

// The DDA file as its table entry names it, and where it stands in the FakeEnv.
struct DdaFileChoice {
  std::string_view entry;
  std::string_view on_disk;
};

// The pools. No key's first 30 characters end with a blank, so each key finds the entry
// registered for it.
DdaFileChoice MergeFileName(std::uint8_t choice);
std::string_view MergeKey(std::uint8_t choice);
std::string_view MergeValue(std::uint8_t choice);

}  // namespace fuzz
