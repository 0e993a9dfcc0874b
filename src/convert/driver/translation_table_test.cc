/*
 * Exercises the loading of one table section into a RunState: which lines are taken, which map
 * entries, top line and key field result, and what the console shows when the table is missing or
 * a read fails. Each test builds a small table as text, stores it in an in-memory environment
 * under the name the chosen mode opens, loads it, and compares the nonzero map entries and the
 * scalar fields. Loads add to the state they are given, so table-driven tests take a fresh
 * RunState for each case. Read failures are injected by an environment wrapped around the one that
 * holds the files.
 */
#include "convert/driver/translation_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fake_env.h"
#include "testing/fault_env.h"
#include "testing/regex_matcher.h"
#include "tools/sample_data.h"

namespace convert {
namespace {

// A table line of `section` with field number `field` and DDA line number `dda_line`.
std::string Line(char section, std::string_view field, std::string_view dda_line,
                 std::string_view marker = "") {
  return sample_data::TranslationLine(section, field, dda_line, marker, "note");
}

std::string Lines(const std::vector<std::string>& lines) { return sample_data::CrLfLines(lines); }

// The mapped entries of the LineMap.
std::map<int, int> Mapped(const RunState& state) {
  // An entry of 0 counts as not mapped, so a line cleared by field 0 looks the same here as one
  // never set. Tests that need to tell them apart also check TopLine.
  std::map<int, int> mapped;
  for (int n = 1; n <= kLineMapSize; ++n) {
    if (state.LineMap[static_cast<std::size_t>(n)] != 0) {
      mapped[n] = state.LineMap[static_cast<std::size_t>(n)];
    }
  }
  return mapped;
}

class LoadTranslationTableTest : public ::testing::Test {
 protected:
  // Static, with the environment and state passed in, so that a test looping over cases can use a
  // state of its own instead of the fixture's.
  static void LoadCommon(::testsupport::FakeEnv& env, RunState& state, const std::string& text,
                         std::uint8_t section) {
    env.WriteFile("Common.tbl", text);
    state.CommonMode = true;
    LoadTranslationTable(env, state, section);
  }
  static void LoadData(::testsupport::FakeEnv& env, RunState& state, const std::string& text) {
    env.WriteFile("FORM.TNT", text);
    state.CommonMode = false;
    // Data mode opens the table by this name; common mode ignores it and opens the fixed name.
    state.TableName = "FORM.TNT";
    LoadTranslationTable(env, state, 1);
  }
  void LoadCommon(const std::string& text, std::uint8_t section) {
    LoadCommon(env_, state_, text, section);
  }
  void LoadData(const std::string& text) { LoadData(env_, state_, text); }

  ::testsupport::FakeEnv env_;
  RunState state_;
};

TEST_F(LoadTranslationTableTest, CommonModeReadsTheFirstRunOfItsSection) {
  LoadCommon(
      Lines({Line('1', "1", "1"), Line('1', "2", "9"), "* comment", "", Line('2', "3", "2"),
             " blank first", Line('2', "4", "5"), "", Line('3', "5", "6"), Line('2', "6", "7")}),
      2);
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{2, 3}, {5, 4}}));
  EXPECT_EQ(state_.TopLine, 5);
  EXPECT_EQ(env_.ConsoleText(), "");
}

TEST_F(LoadTranslationTableTest, DataModeUsesSectionOneLinesAnywhere) {
  // The section 3 line between the two section 1 lines would end the load in common mode; here it
  // is only skipped.
  LoadData(
      Lines({Line('2', "9", "9"), Line('1', "1", "3"), Line('3', "8", "8"), Line('1', "2", "4")}));
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{3, 1}, {4, 2}}));
  EXPECT_EQ(state_.TopLine, 4);
}

TEST_F(LoadTranslationTableTest, SectionCharactersFollowTheCodeOrder) {
  struct Case {
    std::uint8_t section;
    char character;
  };
  // Code 48 + section gives '0' for 0, ':' for 10 and code 255 for 207. That last one matches only
  // because the loader compares the line's first character as unsigned; as a signed char it would
  // be -1.
  for (const Case& c :
       {Case{0, '0'}, Case{9, '9'}, Case{10, ':'}, Case{11, ';'}, Case{207, '\xff'}}) {
    SCOPED_TRACE(static_cast<int>(c.section));
    RunState state;
    LoadCommon(env_, state, Lines({Line('1', "1", "1"), Line(c.character, "7", "2")}), c.section);
    EXPECT_EQ(Mapped(state), (std::map<int, int>{{2, 7}}));
  }
}

TEST_F(LoadTranslationTableTest, SectionAbove207MatchesNoLine) {
  // Code 48 + 208 does not fit a character; it must not wrap round to code 0.
  LoadCommon(Lines({Line('\0', "1", "1")}), 208);
  EXPECT_TRUE(Mapped(state_).empty());
  EXPECT_EQ(state_.TopLine, 0);
}

TEST_F(LoadTranslationTableTest, NoLineOfTheSectionMapsNothing) {
  LoadCommon(Lines({Line('1', "1", "1"), Line('3', "2", "2")}), 2);
  EXPECT_TRUE(Mapped(state_).empty());
  EXPECT_EQ(state_.TopLine, 0);
}

TEST_F(LoadTranslationTableTest, MissingTableIsReportedAndChangesNothing) {
  // The key field and one map entry start with values other than their defaults, so a load that
  // reset them would show.
  state_.CommonMode = true;
  state_.KeyField = 5;
  state_.LineMap[3] = 2;
  LoadTranslationTable(env_, state_, 1);
  state_.CommonMode = false;
  state_.TableName = "ORDERS.TNT";
  LoadTranslationTable(env_, state_, 1);
  EXPECT_EQ(env_.ConsoleText(),
            "*** Table (Common.tbl) file not found ***\n"
            "*** Table (ORDERS.TNT) file not found ***\n");
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{3, 2}}));
  EXPECT_EQ(state_.TopLine, 0);
  EXPECT_EQ(state_.KeyField, 5);
}

TEST_F(LoadTranslationTableTest, TellsWhatItFoundWithoutChangingWhatItDoes) {
  struct Case {
    const char* name;
    bool common_mode;
    std::string text;
    std::uint8_t section;
    TranslationTableFacts expected;
  };
  const Case cases[] = {
      {"lines that map nothing",
       true,
       Lines({Line('1', "1", "1"), Line('1', "2", "20000"), Line('1', "3", "six"),
              Line('1', "x", "4"), Line('1', "4", "0"), Line('1', "0", "5")}),
       1,
       {true, true, false, 4, {2, 3, 4, 5}}},
      {"common mode stops at the next section",
       true,
       Lines({Line('2', "1", "99999"), Line('1', "1", "1"), Line('2', "1", "99999")}),
       1,
       {true, true, false, 0, {}}},
      {"no line of the section",
       true,
       Lines({Line('1', "1", "1")}),
       2,
       {true, false, false, 0, {}}},
      {"a line that only marks the key",
       false,
       Lines({Line('1', "2", "-", "X"), Line('1', "x", "3", "X")}),
       1,
       {true, true, true, 1, {2}}},
      {"data mode counts the section anywhere",
       false,
       Lines({Line('1', "1", "1"), Line('2', "1", "1"), Line('1', "1", "x")}),
       1,
       {true, true, false, 1, {3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testsupport::FakeEnv env;
    RunState plain;
    RunState told;
    TranslationTableFacts facts;
    // The same table is loaded once without facts and once with them, so the comparisons below
    // show that asking for facts leaves the resulting state the same.
    for (RunState* state : {&plain, &told}) {
      env.WriteFile(c.common_mode ? "Common.tbl" : "FORM.TNT", c.text);
      state->CommonMode = c.common_mode;
      state->TableName = "FORM.TNT";
      LoadTranslationTable(env, *state, c.section, state == &told ? &facts : nullptr);
    }
    EXPECT_EQ(facts.opened, c.expected.opened);
    EXPECT_EQ(facts.section_found, c.expected.section_found);
    EXPECT_EQ(facts.key_marked, c.expected.key_marked);
    EXPECT_EQ(facts.unmapped_lines, c.expected.unmapped_lines);
    EXPECT_EQ(facts.unmapped_line_numbers, c.expected.unmapped_line_numbers);
    EXPECT_EQ(told.LineMap, plain.LineMap);
    EXPECT_EQ(told.TopLine, plain.TopLine);
    EXPECT_EQ(told.KeyField, plain.KeyField);
  }
  // Filled with stale values first: the facts must be reset even when the table does not open.
  TranslationTableFacts missing{true, true, true, 3, {1}};
  RunState state;
  state.CommonMode = true;
  LoadTranslationTable(env_, state, 1, &missing);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.unmapped_lines, 0);
}

TEST_F(LoadTranslationTableTest, LastLineWithoutLineEndIsUsed) {
  LoadData(Lines({Line('1', "1", "1")}) + Line('1', "2", "8"));
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{1, 1}, {8, 2}}));
  EXPECT_EQ(state_.TopLine, 8);
}

TEST_F(LoadTranslationTableTest, CtrlZEndsTheTable) {
  LoadData(Lines({Line('1', "1", "1")}) + "\x1a" + Lines({Line('1', "2", "8")}));
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{1, 1}}));
}

TEST_F(LoadTranslationTableTest, FieldNumberThatIsNoNumberClearsTheLineButRaisesTopLine) {
  // The second line overwrites entry 6 with 0. The third has an empty field word, which also
  // counts as 0, yet its valid DDA line number still raises TopLine to 9.
  LoadData(Lines({Line('1', "4", "6"), Line('1', "abc", "6"), Line('1', "", "9")}));
  EXPECT_TRUE(Mapped(state_).empty());
  EXPECT_EQ(state_.TopLine, 9);
}

TEST_F(LoadTranslationTableTest, FieldNumberKeepsSixteenBits) {
  // 70000 - 65536 = 4464: the field number is cut to 16 bits, unlike the DDA line number, which is
  // range-checked before it is narrowed.
  LoadData(Lines({Line('1', "70000", "2")}));
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{2, 4464}}));
}

TEST_F(LoadTranslationTableTest, LineNumberThatIsNoNumberMapsNothingButXStillCounts) {
  // The second line has neither a usable line number nor a marker, so it leaves the key field at
  // 3.
  LoadData(Lines({Line('1', "3", "abc", "X"), Line('1', "4", "", "")}));
  EXPECT_TRUE(Mapped(state_).empty());
  EXPECT_EQ(state_.TopLine, 0);
  EXPECT_EQ(state_.KeyField, 3);
}

TEST_F(LoadTranslationTableTest, LineNumbersOutsideTheMapAreJudgedAsWritten) {
  LoadData(Lines({Line('1', "1", "0"), Line('1', "2", "-3"), Line('1', "3", "15001"),
                  Line('1', "4", "70000"), Line('1', "5", "$FFFFFFFF"), Line('1', "6", "15000"),
                  Line('1', "7", "1")}));
  // 70000 must not land on line 4464, nor $FFFFFFFF (-1) anywhere.
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{1, 7}, {15000, 6}}));
  EXPECT_EQ(state_.TopLine, 15000);
}

TEST_F(LoadTranslationTableTest, LaterLineForTheSameNumberWins) {
  LoadData(Lines({Line('1', "1", "5"), Line('1', "2", "5")}));
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{5, 2}}));
}

TEST_F(LoadTranslationTableTest, KeyFieldMarkers) {
  struct Case {
    const char* name;
    bool common_mode;
    std::vector<std::string> lines;
    std::int16_t key_field;
  };
  // KeyField starts at 1 and no case marks field 1, so an expected 1 means that no marker was
  // taken. The marker " X" puts the letter in column 32.
  const Case cases[] = {
      {"no marker keeps the default", false, {Line('1', "4", "1")}, 1},
      {"the last marker wins", false, {Line('1', "4", "1", "X"), Line('1', "6", "2", "X")}, 6},
      {"lower case marks nothing", false, {Line('1', "4", "1", "x")}, 1},
      {"marker beyond column 31", false, {Line('1', "4", "1", " X")}, 1},
      {"marker of another section", false, {Line('2', "4", "1", "X")}, 1},
      {"common mode ignores markers", true, {Line('1', "4", "1", "X")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    if (c.common_mode) {
      LoadCommon(env_, state, Lines(c.lines), 1);
    } else {
      LoadData(env_, state, Lines(c.lines));
    }
    EXPECT_EQ(state.KeyField, c.key_field);
  }
}

// Comment lines enough to fill more than the reader's first read of 64 KiB.
std::string ManyComments() {
  // 800 lines of 99 characters plus CR LF make 80800 bytes, more than 65536, so a second read is
  // needed. The loader skips lines beginning with "*", so they neither open nor end a section.
  return Lines(std::vector<std::string>(800, "*" + std::string(98, '-')));
}

class LoadTranslationTableReadErrorTest : public ::testing::Test {
 protected:
  // Loads section 1 of "Common.tbl" holding `text`, with the nth read of the file failing.
  void LoadFailingRead(const std::string& text, int nth_read) {
    // The file is written through the inner environment, and only the load goes through the one
    // that injects the fault.
    env_.WriteFile("Common.tbl", text);
    faults_.FailKind(::testsupport::FaultEnv::OpKind::kReadAt, nth_read,
                     platform::IoError::kReadFault, false);
    state_.CommonMode = true;
    LoadTranslationTable(faults_, state_, 1);
  }

  ::testsupport::FakeEnv env_;
  ::testsupport::FaultEnv faults_{env_};
  RunState state_;
};

TEST_F(LoadTranslationTableReadErrorTest, FirstReadIsReported) {
  // No section line has been seen yet, but a failure on the very first read is reported rather
  // than fatal.
  LoadFailingRead(Lines({Line('1', "1", "1")}), 1);
  EXPECT_EQ(env_.ConsoleText(), " Error reading translation table\n");
  EXPECT_TRUE(Mapped(state_).empty());
}

TEST_F(LoadTranslationTableReadErrorTest, ReadWithinTheSectionIsReportedKeepingItsLines) {
  // The section's first line arrives with the first read, so the failure of the second falls
  // within the section. The entry already mapped stays; the line after the comments is never
  // reached.
  LoadFailingRead(Lines({Line('1', "1", "1")}) + ManyComments() + Lines({Line('1', "2", "2")}), 2);
  EXPECT_EQ(env_.ConsoleText(), " Error reading translation table\n");
  EXPECT_EQ(Mapped(state_), (std::map<int, int>{{1, 1}}));
}

TEST_F(LoadTranslationTableReadErrorTest, ReadBeforeTheSectionIsFatal) {
  // Here the first read yields only comments, so the second fails while the section is still being
  // looked for. That ends the process, which is why the load runs inside a death test that checks
  // the exit code and the error text.
  EXPECT_EXIT(
      LoadFailingRead(ManyComments() + Lines({Line('1', "1", "1")}), 2),
      ::testing::ExitedWithCode(100),
      testsupport::ContainsExtendedRegex("Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

}  // namespace
}  // namespace convert
