// Fuzz target: a forms list, each line read as the conversion run reads it, parsed in both modes,
// and the data table it names probed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/driver/forms_list.h"
#include "convert/state/run_state.h"
#include "fuzz/fuzz_support.h"
#include "storage/name_resolving_env.h"

namespace {

using fuzz::Require;

// Both marks are set before each parse and compared only where the parse must leave the field
// alone, so a common-mode line that really yields 7777 raises no false alarm.
constexpr std::int16_t kUnsetSection = 7777;
constexpr std::string_view kUnsetTable = "UNSET.TNT";

// `name` as derived from `source`: the part before its first point, then `extension`, as much as
// `bound` characters hold.
void CheckDerivedName(std::string_view name, std::string_view source, std::string_view extension,
                      std::size_t bound) {
  // The cut comes after the joining, so a long stem loses part of its extension: "FORM1.OLD" gives
  // "FORM1.DBF", and a bound of 7 would leave "FORM1.D".
  const std::string full = std::string(common::StripExtension(source)) + std::string(extension);
  Require(name == std::string_view(full).substr(0, bound), "name cut at its first point");
}

// The data table's name as the file tree spells it ("/" separators, upper case), or empty when a
// component is empty.
std::string Folded(std::string_view name) {
  std::string folded;
  // True at the start and after each separator, so a leading, doubled or trailing separator gives
  // the empty result, while "sub\t.DBF" folds to "SUB/T.DBF".
  bool component_empty = true;
  for (const char c : name) {
    if (c == '\\' || c == '/') {
      if (component_empty) return {};
      folded.push_back('/');
      component_empty = true;
      continue;
    }
    folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    component_empty = false;
  }
  return component_empty ? std::string() : folded;
}

void CheckTableProbe(platform::Env& env, std::string_view name) {
  const bool has_data = convert::TableHasData(env, name);
  const std::string folded = Folded(name);
  if (folded.empty()) return;  // such names are resolved further than this check follows
  // Comparing whole strings is enough because a derived name has no point before its extension, so
  // no "." or ".." component can lead to these files by another path. The two names must match the
  // non-empty tables written in LLVMFuzzerTestOneInput.
  Require(has_data == (folded == "FORM1.DBF" || folded == "SUB/T.DBF"),
          "only the files with data have data");
}

// Expects a line that is not empty, has no trailing blanks and does not start with a blank, so
// that the first word is never empty.
void ParseLine(platform::Env& env, std::string_view line, bool common_mode) {
  convert::RunState state;
  state.CommonMode = common_mode;
  state.KeyField = 1;
  state.SectionNo = kUnsetSection;
  state.TableName = kUnsetTable;
  const common::ShortStr<> name = convert::ParseFormsEntry(state, line);

  const std::size_t blank = line.find(' ');
  // The key field is read from column 31 on, so a line of 30 characters cannot set it. For longer
  // common-mode lines the value is left unchecked.
  const bool keeps_key = !common_mode || blank == std::string_view::npos || line.size() <= 30;
  Require(!keeps_key || state.KeyField == 1, "KeyField set only from a line over 30 characters");
  if (blank == std::string_view::npos) {
    Require(name.empty() && state.SectionNo == kUnsetSection && state.TableName == kUnsetTable,
            "a line without a blank names nothing and sets nothing");
    return;
  }
  const std::string_view first_word = line.substr(0, blank);
  if (common_mode) {
    CheckDerivedName(name, first_word, ".DBF", name.bound());
    Require(state.TableName == kUnsetTable, "common mode leaves TableName alone");
  } else {
    // Column 21 is index 20. The line "A B" is too short to reach it, so data mode gives the name
    // ".DBF" and the table "A.TNT", where common mode gives "A.DBF".
    const std::string_view from_21 = line.size() >= 21 ? line.substr(20) : std::string_view();
    CheckDerivedName(name, common::TrimRight(from_21), ".DBF", name.bound());
    CheckDerivedName(state.TableName, first_word, ".TNT", state.TableName.bound());
    Require(state.SectionNo == kUnsetSection, "data mode leaves SectionNo alone");
  }
  CheckTableProbe(env, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzEnv fake;
  fake.WriteFile("DATA.LST", fuzz::AsText({data, size}));
  fake.WriteFile("FORM1.DBF", "x");
  fake.WriteFile("EMPTY.DBF", "");
  fake.WriteFile("SUB/T.DBF", "y");
  storage::NameResolvingEnv env(fake);

  std::unique_ptr<common::TextReader> list;
  Require(common::TextReader::Open(env, "DATA.LST", common::EndMark::kCtrlZ, &list).ok(),
          "the forms list opens");
  while (!list->AtEnd()) {
    const std::string_view read = list->ReadLine();
    Require(read.size() <= common::kMaxLineLength, "a line read keeps at most 255 characters");
    const std::string line(common::TrimRight(read));
    // The test for an empty line must come first, since the others read line[0]; a line of blanks
    // has become empty by the trimming.
    if (line.empty() || line[0] == ' ' || line[0] == '*') continue;
    ParseLine(env, line, /*common_mode=*/true);
    ParseLine(env, line, /*common_mode=*/false);
  }
  Require(list->status().ok(), "the forms list reads without error");
  Require(fake.ConsoleText().empty(), "parsing and probing write nothing on the screen");
  return 0;
}
