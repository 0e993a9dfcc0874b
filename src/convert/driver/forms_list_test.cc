/*
 * Checks how forms-list lines become table names and numbers, and which files count as holding
 * data. The line tests put marker values into a RunState, parse one line and compare both the
 * returned name and the state, so a field the parser must leave alone is checked as well as one it
 * sets. The probe test sets up files in a FakeEnv and also looks at the console afterwards.
 */
#include "convert/driver/forms_list.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_env.h"
#include "tools/sample_data.h"

namespace convert {
namespace {

using sample_data::AtColumns;

// No line in the tests yields 77, so finding it afterwards shows that the parser did not write the
// field.
constexpr std::int16_t kUntouched = 77;

struct CommonCase {
  const char* name;
  std::string line;
  std::string data_file;
  std::int16_t section;
  std::int16_t key_field;
};

// The section word ends at the first blank, while the key field takes the whole rest of the line,
// so "3 KEY" is not a number and gives 0. The section 70000 keeps its low 16 bits, 70000 - 65536 =
// 4464, and "$1A" is 16 + 10 = 26.
TEST(ParseFormsEntry, CommonModeLines) {
  const CommonCase cases[] = {
      {"all three columns", AtColumns({{1, "FORM1.OLD"}, {21, "1"}, {31, "3"}}), "FORM1.DBF", 1, 3},
      {"20 characters or fewer", AtColumns({{1, "FORM1"}, {20, "9"}}), "FORM1.DBF", 0, kUntouched},
      {"21 to 30 characters", AtColumns({{1, "FORM1"}, {21, "2"}, {30, "5"}}), "FORM1.DBF", 2,
       kUntouched},
      {"section alone", AtColumns({{1, "FORM1"}, {21, "12"}}), "FORM1.DBF", 12, kUntouched},
      {"column 21 blank", AtColumns({{1, "FORM1"}, {22, "4"}}), "FORM1.DBF", 0, kUntouched},
      {"word after the key field", AtColumns({{1, "F"}, {21, "1"}, {31, "3 KEY"}}), "F.DBF", 1, 0},
      {"letter after the key field", AtColumns({{1, "F"}, {21, "1"}, {31, "3a"}}), "F.DBF", 1, 0},
      {"key field after blanks", AtColumns({{1, "F"}, {21, "1"}, {35, "6"}}), "F.DBF", 1, 6},
      {"section keeps 16 bits", AtColumns({{1, "F"}, {21, "70000"}}), "F.DBF", 4464, kUntouched},
      {"hexadecimal section", AtColumns({{1, "F"}, {21, "$1A"}}), "F.DBF", 26, kUntouched},
      {"point in a directory part", AtColumns({{1, "..\\DATA\\F1.DBF"}, {21, "1"}}), ".DBF", 1,
       kUntouched},
      {"name ending in a point", AtColumns({{1, "FORM2."}, {21, "1"}}), "FORM2.DBF", 1, kUntouched},
  };
  for (const CommonCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.CommonMode = true;
    state.SectionNo = kUntouched;
    state.KeyField = kUntouched;
    EXPECT_EQ(ParseFormsEntry(state, c.line).str(), c.data_file);
    EXPECT_EQ(state.SectionNo, c.section);
    EXPECT_EQ(state.KeyField, c.key_field);
    // Common mode must not name a translation table, so the initial empty name has to survive.
    EXPECT_TRUE(state.TableName.empty());
  }
}

struct DataCase {
  const char* name;
  std::string line;
  std::string data_file;
  std::string table_name;
};

// The last line holds 70 T's, a blank and a D. The data name starts in column 21, which leaves 70
// - 20 = 50 T's; the table name would have 74 characters with ".TNT", so the cut to 64 drops the
// whole extension.
TEST(ParseFormsEntry, DataModeLines) {
  const DataCase cases[] = {
      {"table and data names", AtColumns({{1, "T1.TNX"}, {21, "CLIENTS.DAT   "}}), "CLIENTS.DBF",
       "T1.TNT"},
      {"shorter than 21 characters", AtColumns({{1, "T1"}, {10, "X"}}), ".DBF", "T1.TNT"},
      {"blanks inside the data name", AtColumns({{1, "T2"}, {21, "MY DATA.DBF"}}), "MY DATA.DBF",
       "T2.TNT"},
      {"table name cut to 64", AtColumns({{1, std::string(70, 'T')}, {72, "D"}}),
       std::string(50, 'T') + " D.DBF", std::string(64, 'T')},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.SectionNo = kUntouched;
    state.KeyField = kUntouched;
    EXPECT_EQ(ParseFormsEntry(state, c.line).str(), c.data_file);
    EXPECT_EQ(state.TableName.str(), c.table_name);
    EXPECT_EQ(state.SectionNo, kUntouched);
    EXPECT_EQ(state.KeyField, kUntouched);
  }
}

TEST(ParseFormsEntry, LineWithoutBlankNamesNothingAndTouchesNothing) {
  for (const bool common_mode : {true, false}) {
    SCOPED_TRACE(common_mode ? "common mode" : "data mode");
    RunState state;
    state.CommonMode = common_mode;
    state.TableName = "OLD.TNT";
    state.SectionNo = kUntouched;
    state.KeyField = kUntouched;
    // The line is longer than 30 characters, so in common mode only the missing blank keeps the
    // key field from being set.
    EXPECT_TRUE(ParseFormsEntry(state, "FORM1.DBF,1,3,and,more,words,beyond,column,31").empty());
    EXPECT_EQ(state.TableName.str(), "OLD.TNT");
    EXPECT_EQ(state.SectionNo, kUntouched);
    EXPECT_EQ(state.KeyField, kUntouched);
  }
}

TEST(TableHasData, TrueOnlyForAFileWithBytes) {
  testsupport::FakeEnv env;
  env.WriteFile("EMPTY.DBF", "");
  env.WriteFile("ONE.DBF", "x");
  env.WriteFile("LOCKED.DBF", "data");
  env.SetReadOnly("LOCKED.DBF");
  ASSERT_TRUE(env.MakeDirectory("DIR.DBF").ok());
  EXPECT_FALSE(TableHasData(env, "EMPTY.DBF"));
  EXPECT_FALSE(TableHasData(env, "MISSING.DBF"));
  EXPECT_FALSE(TableHasData(env, ""));
  EXPECT_FALSE(TableHasData(env, "DIR.DBF"));
  EXPECT_TRUE(TableHasData(env, "ONE.DBF"));
  // Tables are only read, so a read-only one is converted.
  EXPECT_TRUE(TableHasData(env, "LOCKED.DBF"));
  // A file that does not open is an ordinary answer, so the probes must print nothing.
  EXPECT_EQ(env.ConsoleText(), "");
}

}  // namespace
}  // namespace convert
