// Fuzz target: a translation table, loaded in both modes for several sections. The fields around
// the LineMap carry marks, so a write outside entries 1 .. 15000 is seen even where it would land
// inside the RunState, which the address sanitizer cannot tell.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "convert/driver/translation_table.h"
#include "convert/state/run_state.h"
#include "fuzz/fuzz_support.h"

namespace {

using convert::RunState;
using fuzz::Require;

constexpr std::int16_t kMark16 = 0x5A5A;
constexpr std::uint32_t kMark32 = 0xA5A5A5A5;

void SetMarks(RunState& state) {
  state.SectionNo = kMark16;
  state.LineMap[0] = kMark16;
  state.RecordCount = kMark32;
  state.HeaderLength = static_cast<std::uint16_t>(kMark16);
  state.RecordLength = static_cast<std::uint16_t>(kMark16);
  state.FieldCount = kMark16;
  state.RecordNo = kMark32;
  state.RecordOffset = static_cast<std::uint16_t>(kMark16);
}

void CheckMarks(const RunState& state) {
  Require(state.SectionNo == kMark16 && state.LineMap[0] == kMark16, "fields before entry 1 kept");
  Require(state.RecordCount == kMark32 && state.HeaderLength == kMark16 &&
              state.RecordLength == kMark16 && state.FieldCount == kMark16 &&
              state.RecordNo == kMark32 && state.RecordOffset == kMark16,
          "fields after entry 15000 kept");
}

void Load(platform::Env& env, bool common_mode, std::uint8_t section, std::string_view text) {
  RunState state;
  state.CommonMode = common_mode;
  state.TableName = "FORM.TNT";
  state.KeyField = 1;
  state.TopLine = 0;
  SetMarks(state);
  convert::LoadTranslationTable(env, state, section);
  CheckMarks(state);

  Require(state.TopLine >= 0 && state.TopLine <= convert::kLineMapSize, "TopLine within the map");
  static constexpr std::array<std::int16_t, convert::kLineMapSize + 1> kUnmapped{};
  const auto above = static_cast<std::size_t>(state.TopLine) + 1;
  Require(std::memcmp(state.LineMap.data() + above, kUnmapped.data() + above,
                      (kUnmapped.size() - above) * sizeof kUnmapped[0]) == 0,
          "every mapped line is at most TopLine");
  if (common_mode || text.find('X') == std::string_view::npos) {
    Require(state.KeyField == 1, "KeyField set only by a line marked X in data mode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText({data, size});
  fuzz::FuzzEnv env;
  env.WriteFile("Common.tbl", text);
  env.WriteFile("FORM.TNT", text);
  // The section of the first line, and the edges of the section characters.
  const std::uint8_t first_section = static_cast<std::uint8_t>(text.empty() ? 1 : text[0] - 48);
  const std::array<std::uint8_t, 8> sections = {1, 0, 2, 10, 207, 208, 255, first_section};
  for (const std::uint8_t section : sections) {
    Load(env, /*common_mode=*/true, section, text);
    Load(env, /*common_mode=*/false, section, text);
  }
  Require(env.ConsoleText().empty(), "a table that opens and reads gives no message");
  return 0;
}
