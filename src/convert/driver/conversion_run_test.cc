/*
 * Runs whole conversions against an in-memory environment and compares what they leave behind:
 * console text, return value, DDA files and the log of operations. A test writes forms lists,
 * translation tables and dBase tables into a FakeEnv, calls Convert and then reads the fake back.
 * Many tests put a NameResolvingEnv between the run and the fake, and a FaultEnv on top of that
 * where an open or a read has to fail. One Convert call is one complete run, so inputs, variables
 * and faults must be in place before it. The write-back variable decides whether changes reach the
 * fake at once or are held, and some tests repeat their cases both ways.
 */
#include "convert/driver/conversion_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_wrapper.h"
#include "storage/name_resolving_env.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/fake_env.h"
#include "testing/fault_env.h"
#include "testing/regex_matcher.h"
#include "tools/sample_data.h"

namespace convert {
namespace {

using sample_data::AtColumns;
using sample_data::CommonListLine;
using sample_data::CrLfLines;
using sample_data::DataListLine;
using sample_data::TranslationLine;
using ::testsupport::FakeEnv;

// Starts the console text of a run that gets past its settings: the directory-in-use message comes
// after it, while the usage error for a bad budget comes without it.
constexpr char kBanner[] =
    "Data Files Conversion Program \n"
    "------------------------------\n"
    "\n";

// For tests that set FormMemoryBytes before the run or look at the state after it.
int Convert(platform::Env& env, RunState& state, const std::vector<std::string_view>& args) {
  return RunConversion(env, state, args);
}

// Gives each call a new RunState, so nothing carries over between two runs in one test.
int Convert(platform::Env& env, const std::vector<std::string_view>& args) {
  RunState state;
  return Convert(env, state, args);
}

// A table of character fields of width 4, one record per entry of `records`; a record whose
// first value is "*" is deleted.
std::string Table(int fields, const std::vector<std::vector<std::string_view>>& records) {
  ::testsupport::DbfBuilder table;
  // Names count from 1 (F1, F2, ...), the same numbers by which forms-list and translation lines
  // refer to a field.
  for (int i = 1; i <= fields; ++i) table.Field('C', "F" + std::to_string(i), 4);
  for (const auto& values : records) {
    // The emptiness test comes first because a record without values has no values[0] to look at.
    const bool deleted = !values.empty() && values[0] == "*";
    // The "*" is a mark for this helper and not a value: {"*", "k2", "v2"} puts k2 into F1 and v2
    // into F2 and sets the deleted flag.
    table.Record(deleted ? std::vector<std::string_view>(values.begin() + 1, values.end()) : values,
                 deleted);
  }
  return table.Build();
}

// A data directory in memory, with "\" taken as a separator as on the target system.
class RunConversionTest : public ::testing::Test {
 protected:
  // EXPECT works here where ASSERT would not: a fatal assertion returns from its function with a
  // value, which a constructor does not allow.
  RunConversionTest() { EXPECT_TRUE(fake_.MakeDirectory("DDA").ok()); }

  std::string Console() const { return fake_.ConsoleText(); }

  FakeEnv fake_;
  // Must stay below fake_: members are built in the order of declaration, and this one is built on
  // fake_.
  storage::NameResolvingEnv env_{fake_};
};

// With no Common.lst present the run has nothing to convert after erasing, and that still counts
// as success.
TEST(RunConversion, CommonModeErasesEverySpellingOfTheTableAndTheCounter) {
  FakeEnv fake;
  storage::NameResolvingEnv env(fake);
  // The fake keeps these spellings as five separate files, so erasing just the first match of each
  // name would leave some behind.
  for (const char* name : {"DDA.LST", "dda.lst", "Dda.Lst", "SL.CNT", "sl.cnt"}) {
    fake.WriteFile(name, "stale");
  }
  // Only begins like the table's name, so it shows that whole names are matched.
  fake.WriteFile("DDA.LST.OLD", "kept");
  EXPECT_EQ(Convert(env, {"2"}), 0);
  EXPECT_EQ(fake.FileNames(), std::vector<std::string>{"DDA.LST.OLD"});
}

// One key in two forms of convert 2: A writes its memo field into line 2 and a character field
// into line 3, then B merges its field into line 5. What A wrote, and then the file after B's
// merge, written through (budget 0) or held.
struct TwoForms {
  std::string after_a;
  std::string after_both;
};
TwoForms ConvertTwoFormsOfOneKey(std::string_view memo_text, std::string_view character_value,
                                 std::string_view budget) {
  ::testsupport::DbtBuilder memo;
  // The memo field of a record holds the number of its text block as characters, so the text has
  // to be added before the record is built.
  const std::string block = std::to_string(memo.AddText(memo_text));
  ::testsupport::DbfBuilder a(::testsupport::DbfBuilder::kWithMemo);
  // The order matters: NOTE is field 2 and TEXT is field 3 in the translation lines below.
  a.Field('C', "KEY", 4).Field('M', "NOTE", 10).Field('C', "TEXT", 20);
  a.Record({"K", block, character_value});
  TwoForms result;
  // Two complete runs on two separate fakes. The first lists form A alone, so its file shows what
  // B finds when the second run gets that far.
  for (const bool both : {false, true}) {
    FakeEnv fake;
    fake.SetVariable(kWriteBackVariable, budget);
    EXPECT_TRUE(fake.MakeDirectory("DDA").ok());
    storage::NameResolvingEnv env(fake);
    fake.WriteFile("A.DBF", a.Build());
    fake.WriteFile("A.DBT", memo.Build());
    // The key "K" is the one in A's record, which sends both records to 00010000.DDA.
    fake.WriteFile("B.DBF", Table(2, {{"K", "bee"}}));
    std::vector<std::string> forms = {CommonListLine("A.DBF", "1")};
    if (both) forms.push_back(CommonListLine("B.DBF", "2"));
    fake.WriteFile("Common.lst", CrLfLines(forms));
    fake.WriteFile("Common.tbl",
                   CrLfLines({TranslationLine('1', "2", "2"), TranslationLine('1', "3", "3"),
                              TranslationLine('2', "2", "5")}));
    EXPECT_EQ(Convert(env, {"2"}), 0);
    (both ? result.after_both : result.after_a) = fake.ReadFile("DDA/00010000.DDA").value_or("");
  }
  return result;
}

// A break in a memo becomes the pair 14 13 (hex) inside the DDA line, since a real CR or LF would
// end the line there.
TEST(RunConversion, MemoLineBreaksSurviveTheNextMerge) {
  // CR, LF and CR LF each make one pair. LF CR makes two, and so does CR 01 LF, where the 01 parts
  // the CR from the LF and is itself dropped. The soft break 8D LF leaves a single 13 and takes
  // the blanks before it along.
  const struct {
    std::string memo;
    // The literals are split where a hexadecimal digit follows \x13: in "\x13b" the b would be
    // read as part of the escape.
    std::string line;  // line 2 as written
  } cases[] = {
      {"first\r", "first\x14\x13"},
      {"a\rb",
       "a\x14\x13"
       "b"},
      {"first\nsecond", "first\x14\x13second"},
      {"\nfirst",
       "\x14\x13"
       "first"},
      {"one\r\ntwo", "one\x14\x13two"},
      {std::string("a\r\x01\nb", 5),
       "a\x14\x13\x14\x13"
       "b"},
      {"a\n\rb",
       "a\x14\x13\x14\x13"
       "b"},
      {"soft   \x8d\nbreak\r",
       "soft\x13"
       "break\x14\x13"},
  };
  // Written through, held with plenty of room, and held under a tight limit: the budget may change
  // when a file is written but not its bytes.
  for (const char* budget : {"0", "1073741824", "64"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.memo) + " budget " + budget);
      const TwoForms files = ConvertTwoFormsOfOneKey(c.memo, "vee", budget);
      // The key line carries no number; each other line is its number, a blank and the value.
      EXPECT_EQ(files.after_a, "K\r\n2 " + c.line + "\r\n3 vee\r\n");
      EXPECT_EQ(files.after_both, "K\r\n2 " + c.line + "\r\n3 vee\r\n5 bee\r\n");
    }
  }
}

// Whatever a record writes into a DDA line stays one line, and the next merge reads it back as
// that same line: every byte value, first, inside and last in a memo text and a character field.
TEST(RunConversion, EveryByteOfAValueSurvivesTheNextMerge) {
  // An int, because an 8-bit counter would never reach 256 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char b = static_cast<char>(code);
    // For code 65 this is "AxAAyA": the byte at the start, doubled inside and at the end. Doubling
    // it catches handling that depends on the byte before.
    const std::string value = std::string(1, b) + "x" + b + b + "y" + b;
    const TwoForms files = ConvertTwoFormsOfOneKey(value, value, "0");
    // The key line, the memo line (none when the end mark ends the text at once), line 3.
    const std::ptrdiff_t lines = code == 26 ? 2 : 3;
    // Counts of CR and LF equal to the number of lines mean that codes 13 and 10 did not get from
    // a value into the file as they are.
    EXPECT_EQ(std::count(files.after_a.begin(), files.after_a.end(), '\r'), lines);
    EXPECT_EQ(std::count(files.after_a.begin(), files.after_a.end(), '\n'), lines);
    EXPECT_TRUE(files.after_a.starts_with(code == 26 ? "K\r\n3 " : "K\r\n2 "))
        << testing::PrintToString(files.after_a);
    EXPECT_EQ(files.after_both, files.after_a + "5 bee\r\n");
  }
}

// A budget that is not a plain decimal number of bytes starts no run with another one.
TEST(RunConversion, AWriteBackBudgetThatIsNoNumberIsAUsageError) {
  // 99999999999999999999 consists of digits only but is larger than 18446744073709551615, the
  // largest 64-bit number, so it is refused rather than cut down. Signs, blanks, hexadecimal and
  // exponents are refused too.
  for (const char* value :
       {"-1", "abc", "99999999999999999999", "0x10", "", " 5", "5 ", "+5", "1e3"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    FakeEnv env;
    env.SetVariable(kWriteBackVariable, value);
    // Parameter "2" would erase this file, so its survival shows that the refusal comes first.
    env.WriteFile("DDA.LST", "entry\r\n");
    EXPECT_EQ(Convert(env, {"2"}), 2);
    EXPECT_EQ(env.ConsoleText(), std::string("convert: CONVERT_WRITE_BACK_BYTES must be a decimal "
                                             "number of bytes, not \"") +
                                     value + "\"; try convert --help\n");
    EXPECT_EQ(env.FileNames(), std::vector<std::string>{"DDA.LST"});
    // The log may hold console writes only: no lock was tried, and no file was opened or removed.
    for (const FakeEnv::Operation& op : env.Operations()) {
      EXPECT_EQ(op.kind, FakeEnv::OpKind::kConsoleWrite) << testsupport::OpKindName(op.kind);
    }
  }
  // The two ends of the accepted range, 0 and the largest 64-bit number, with a small value
  // between them.
  for (const char* value : {"0", "64", "18446744073709551615"}) {
    SCOPED_TRACE(value);
    FakeEnv env;
    env.SetVariable(kWriteBackVariable, value);
    EXPECT_EQ(Convert(env, {"2"}), 0);
  }
}

TEST(RunConversion, TheDirectoryIsHeldForTheWholeRun) {
  FakeEnv env;
  env.WriteFile("DDA.LST", "entry\r\n");
  // Makes the fake behave as if another conversion had locked the directory.
  env.SetHeldElsewhere(true);
  EXPECT_EQ(Convert(env, {"2"}), kDirectoryInUseExitCode);
  EXPECT_EQ(env.ConsoleText(),
            kBanner + std::string("*** Data directory in use by another conversion ***\n"));
  // The refusal has to come before the erasing that parameter "2" asks for.
  EXPECT_EQ(env.ReadFile("DDA.LST"), "entry\r\n");
  // Beyond the message, the refused run may do no more than try the lock.
  for (const FakeEnv::Operation& op : env.Operations()) {
    EXPECT_TRUE(op.kind == FakeEnv::OpKind::kConsoleWrite ||
                op.kind == FakeEnv::OpKind::kLockDirectory)
        << testsupport::OpKindName(op.kind);
  }
  // Held at every file the run opens, through the write-back and the sync that makes it durable,
  // and let go at its end.
  class Watch : public platform::EnvWrapper {
   public:
    explicit Watch(FakeEnv& fake) : EnvWrapper(fake), fake_(fake) {}
    platform::IoStatus OpenForReading(std::string_view name,
                                      std::unique_ptr<platform::ReadableFile>* file) override {
      // Counts attempts, whether or not the file exists.
      ++opens;
      // Once false, held stays false, so a single call without the lock is still seen when the run
      // is over.
      held = held && fake_.DirectoryLocked();
      return fake_.OpenForReading(name, file);
    }
    platform::IoStatus Remove(std::string_view name) override {
      ++changes;
      held = held && fake_.DirectoryLocked();
      return fake_.Remove(name);
    }
    platform::IoStatus SyncFileSystem(std::string_view dir) override {
      // A sync counts as a change here, because letting the lock go before it would let another
      // run in while the erasing is not yet durable.
      ++changes;
      held = held && fake_.DirectoryLocked();
      return fake_.SyncFileSystem(dir);
    }
    int opens = 0;
    int changes = 0;
    bool held = true;

   private:
    // Kept as a FakeEnv beside the wrapper's own reference, so that DirectoryLocked can be asked
    // at each call.
    FakeEnv& fake_;
  };
  // The refused run left DDA.LST in place, so the second run still has a file to erase.
  env.SetHeldElsewhere(false);
  Watch watch(env);
  EXPECT_EQ(Convert(watch, {"2"}), 0);
  EXPECT_GT(watch.opens, 0);
  // At least two changes: a removal alone would not show that the sync was made under the lock as
  // well.
  EXPECT_GT(watch.changes, 1);
  EXPECT_TRUE(watch.held);
  EXPECT_FALSE(env.DirectoryLocked());
}

// Only a parameter that is exactly "2" selects common mode; "02", "2a" and "22" are data mode like
// "x". A single "2" is enough for the whole run to use Common.lst, even when another parameter
// follows it.
TEST(RunConversion, ModeLinesFollowTheParameters) {
  struct Case {
    std::vector<std::string_view> args;
    std::string mode_lines;
    std::string list;
    // How many of the parameters are "2", as each of them asks for the erasing again.
    int erases;
  };
  const Case cases[] = {
      {{}, "", "DATA.LST", 0},
      {{"x", "2"}, "Converting Data Files\nConverting Common Data Files\n", "Common.lst", 1},
      {{"2", "x"}, "Converting Common Data Files\nConverting Data Files\n", "Common.lst", 1},
      {{"2", "2"}, "Converting Common Data Files\nConverting Common Data Files\n", "Common.lst", 2},
      {{"02", "2a", "22"},
       "Converting Data Files\nConverting Data Files\nConverting Data Files\n",
       "DATA.LST",
       0},
  };
  // Written through, every erase reaches the disk; held, the files' absence is known after the
  // first.
  for (const bool through : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode_lines + (through ? "written through" : "held"));
      FakeEnv env;
      if (through) env.SetVariable(kWriteBackVariable, "0");
      env.WriteFile("DDA.LST", "entry\r\n");
      env.WriteFile("SL.CNT", " 1.0000000000E+04");
      EXPECT_EQ(Convert(env, c.args), 0);
      EXPECT_EQ(env.ConsoleText(),
                kBanner + c.mode_lines + "*** File (" + c.list + ") not found ***\n");
      std::vector<std::string> removes;
      int tries = 0;
      for (const FakeEnv::Operation& op : env.Operations()) {
        if (op.kind != FakeEnv::OpKind::kRemove) continue;
        // Tries include removals that found no file, while removes keeps only those that took one
        // away.
        ++tries;
        if (op.result == platform::IoError::kOk) removes.push_back(op.name);
      }
      // Each "2" erases until no spelling is left, which the first one finds after one more try.
      const std::vector<std::string> expected = c.erases == 0
                                                    ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"DDA.LST", "SL.CNT"};
      EXPECT_EQ(removes, expected);
      // Two files are erased. Written through, {"2", "2"} tries each one three times: one hit and
      // one miss for the first "2", one miss for the second, 2 * (2 + 1) = 6 in all. Held, one try
      // for each file is enough, which makes 2.
      EXPECT_EQ(tries, c.erases == 0 ? 0 : through ? 2 * (c.erases + 1) : 2);
      EXPECT_EQ(env.Exists("DDA.LST"), c.erases == 0);
      EXPECT_EQ(env.Exists("SL.CNT"), c.erases == 0);
    }
  }
}

// An empty list is a list that was found, so the "not found" message must not appear.
TEST_F(RunConversionTest, EmptyFormsListShowsTheBannerOnly) {
  fake_.WriteFile("DATA.LST", "");
  EXPECT_EQ(Convert(env_, {}), 0);
  EXPECT_EQ(Console(), kBanner);
}

// The skipped lines are, in order: empty, blank, beginning in column 2, marked with "*", naming a
// missing table, naming an empty table, with nothing in column 21, and without a blank.
TEST_F(RunConversionTest, LinesWithoutATableHoldingDataAreSkippedSilently) {
  fake_.WriteFile("EMPTY.DBF", "");
  fake_.WriteFile("A.DBF", Table(1, {{"k1"}}));
  fake_.WriteFile("DATA.LST",
                  CrLfLines({"", "    ", AtColumns({{2, "A.TNT"}, {21, "A.DBF"}}),
                             DataListLine("*A.TNT", "A.DBF"), DataListLine("A.TNT", "MISSING.DBF"),
                             DataListLine("A.TNT", "EMPTY.DBF"),
                             AtColumns({{1, "A.TNT"}, {10, "X"}}), "NOBLANK.TNT"}));
  EXPECT_EQ(Convert(env_, {}), 0);
  EXPECT_EQ(Console(), kBanner);
  // A.DBF exists and holds a record, so a count of 0 shows that the indented line and the "*" line
  // were dropped before their table was probed.
  EXPECT_EQ(fake_.OpenCount("A.DBF"), 0);
  EXPECT_EQ(fake_.OpenCount("A.TNT"), 0);
}

TEST_F(RunConversionTest, EveryFormStartsAfresh) {
  // Form A: key field 2 from the forms list, section 257 (section 1 by its low 8 bits), which
  // maps field 1 to line 5. Form B: key field 1 again and section 2, which maps only line 1.
  fake_.WriteFile("Common.lst",
                  CrLfLines({CommonListLine("A.DBF", "257", "2"), CommonListLine("B.DBF", "2")}));
  fake_.WriteFile("Common.tbl",
                  CrLfLines({TranslationLine('1', "1", "5"), TranslationLine('2', "2", "1")}));
  fake_.WriteFile("A.DBF", Table(2, {{"a1", "k1"}}));
  fake_.WriteFile("B.DBF", Table(2, {{"k2", "y2"}}));
  EXPECT_EQ(Convert(env_, {"2"}), 0);
  EXPECT_EQ(fake_.ReadFile("DDA/00010000.DDA"), "k1\r\n5 a1\r\n");
  // A key field left over from form A would make y2 the key here, and a map left over would add a
  // line "5 k2".
  EXPECT_EQ(fake_.ReadFile("DDA/00010001.DDA"), "k2\r\n1 y2\r\n");
}

// Record 2 is deleted between live ones, and records 5 and 6 are deleted at the end, where the
// walk has to stop without handing on another record.
TEST_F(RunConversionTest, LiveRecordsAreHandedOnOnceInFileOrder) {
  fake_.WriteFile("Common.lst", CrLfLines({CommonListLine("A.DBF", "1")}));
  fake_.WriteFile("Common.tbl", CrLfLines({TranslationLine('1', "2", "1")}));
  fake_.WriteFile("A.DBF", Table(2, {{"k1", "v1"},
                                     {"*", "k2", "v2"},
                                     {"k3", "v3"},
                                     {"k1", "v4"},
                                     {"*", "k5", "v5"},
                                     {"*", "k6", "v6"}}));
  EXPECT_EQ(Convert(env_, {"2"}), 0);
  EXPECT_EQ(Console(), std::string(kBanner) +
                           "Converting Common Data Files\n"
                           "*** Processing file A.DBF ***\n"
                           "Record:1      Updating DDA\\00010000.DDA...\n"
                           "Record:3      Updating DDA\\00010001.DDA...\n"
                           "Record:4      Updating DDA\\00010000.DDA...\n");
  EXPECT_EQ(fake_.ReadFile("DDA/00010000.DDA"), "k1\r\n1 v4\r\n");
  EXPECT_EQ(fake_.ReadFile("DDA/00010001.DDA"), "k3\r\n1 v3\r\n");
}

TEST_F(RunConversionTest, RefusedLayoutAndEmptyTableLeaveNoRecord) {
  std::string refused = Table(1, {{"k0"}});
  refused[0] = 0x30;  // not a dBase III version byte
  fake_.WriteFile("BAD.DBF", refused);
  // A header without records still makes a file with bytes in it, so this table passes the data
  // probe and is announced.
  fake_.WriteFile("NONE.DBF", Table(1, {}));
  fake_.WriteFile("A.DBF", Table(1, {{"k1"}}));
  fake_.WriteFile("Common.lst",
                  CrLfLines({CommonListLine("BAD.DBF", "1"), CommonListLine("NONE.DBF", "1"),
                             CommonListLine("A.DBF", "1")}));
  fake_.WriteFile("Common.tbl", CrLfLines({TranslationLine('1', "1", "1")}));
  EXPECT_EQ(Convert(env_, {"2"}), 0);
  EXPECT_EQ(Console(), std::string(kBanner) +
                           "Converting Common Data Files\n"
                           "*** Processing file BAD.DBF ***\n"
                           "*** Processing file NONE.DBF ***\n"
                           "*** Processing file A.DBF ***\n"
                           "Record:1      Updating DDA\\00010000.DDA...\n");
  // Number 00010000 goes to A.DBF's record, so the two tables before it used up no file number.
  EXPECT_EQ(fake_.ReadFile("DDA/00010000.DDA"), "k1\r\n1 k1\r\n");
}

TEST_F(RunConversionTest, NotEnoughMemoryForTheLineStoreEndsTheRun) {
  fake_.SetTerminal(true);
  fake_.WriteFile("ONE.DBF", Table(1, {{"k1"}}));
  fake_.WriteFile("TWO.DBF", Table(1, {{"k2"}}));
  fake_.WriteFile("WIDE.DBF", Table(200, {{"k3"}}));
  fake_.WriteFile("LAST.DBF", Table(1, {{"k4"}}));
  fake_.WriteFile("Common.lst",
                  CrLfLines({CommonListLine("ONE.DBF", "1"), CommonListLine("TWO.DBF", "1"),
                             CommonListLine("WIDE.DBF", "1"), CommonListLine("LAST.DBF", "1")}));
  RunState state;
  // Room for a form of one field, so the second fits only when the first has given its memory
  // back, and too little for the lines of 200 fields.
  state.FormMemoryBytes = kBlockBufferSize + 16000;
  EXPECT_EQ(Convert(env_, state, {"2"}), 0);
  EXPECT_TRUE(fake_.Exists("DDA/00010000.DDA"));
  EXPECT_TRUE(fake_.Exists("DDA/00010001.DDA"));
  // The shortage ends the run and not just the form, so LAST.DBF gets no file although it would
  // fit.
  EXPECT_FALSE(fake_.Exists("DDA/00010002.DDA"));
  const std::vector<std::string>& writes = fake_.ConsoleWrites();
  // Has to be an ASSERT: with fewer than two writes the index below would wrap around.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2], "*** Processing file WIDE.DBF ***\n");
  EXPECT_EQ(writes.back(), "\x1b[HNot enough memory.");
  EXPECT_EQ(fake_.Sleeps(), std::vector<int>{1200});
  // The form's scope must be closed on this early way out as well.
  EXPECT_FALSE(state.Form.has_value());
}

TEST_F(RunConversionTest, BlockBufferBeyondTheBudgetIsFatal) {
  fake_.WriteFile("A.DBF", Table(1, {{"k1"}}));
  fake_.WriteFile("Common.lst", CrLfLines({CommonListLine("A.DBF", "1")}));
  RunState state;
  // One byte less than the block buffer needs. Unlike a shortage of record lines, this ends the
  // process with code 203 instead of returning from the run.
  state.FormMemoryBytes = kBlockBufferSize - 1;
  // The run takes place in a child process, and the pattern is matched against what that process
  // writes to standard error.
  EXPECT_EXIT(
      Convert(env_, state, {"2"}), ::testing::ExitedWithCode(203),
      testsupport::ContainsExtendedRegex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

TEST_F(RunConversionTest, TableThatStopsOpeningEndsTheRun) {
  ::testsupport::FaultEnv faults(env_);
  fake_.WriteFile("A.DBF", Table(1, {{"k1"}}));
  fake_.WriteFile("B.DBF", Table(1, {{"k2"}}));
  fake_.WriteFile("Common.lst",
                  CrLfLines({CommonListLine("A.DBF", "1"), CommonListLine("B.DBF", "1")}));
  // Opens for reading: the forms list, A.DBF for its data probe, then A.DBF for its header.
  faults.FailKind(::testsupport::FaultEnv::OpKind::kOpenForReading, 3, platform::IoError::kNotFound,
                  false);
  EXPECT_EQ(Convert(faults, {"2"}), 0);
  // The failed open comes before the "Processing file" line, which is why that line is absent.
  EXPECT_EQ(Console(),
            std::string(kBanner) + "Converting Common Data Files\nA.DBF File not found.\n");
  // A table that held data a moment ago and no longer opens ends the run, so the next form is not
  // even probed.
  EXPECT_EQ(fake_.OpenCount("B.DBF"), 0);
}

TEST_F(RunConversionTest, FormsListReadErrorInALineIsReported) {
  ::testsupport::FaultEnv faults(env_);
  fake_.WriteFile("A.DBF", Table(1, {{"k1"}}));
  // The first line crosses the end of the first read.
  fake_.WriteFile("Common.lst", "*" + std::string(70000, '-') + "\r\n" +
                                    CrLfLines({CommonListLine("A.DBF", "1")}));
  // The second read falls in the middle of the "*" line. The line would be skipped once complete,
  // but the error counts before its content does.
  faults.FailKind(::testsupport::FaultEnv::OpKind::kReadAt, 2, platform::IoError::kReadFault,
                  false);
  EXPECT_EQ(Convert(faults, {"2"}), 0);
  // The valid line for A.DBF after the bad one is not processed.
  EXPECT_EQ(Console(),
            std::string(kBanner) + "Converting Common Data Files\n*** Forms list file error ***\n");
}

TEST_F(RunConversionTest, FormsListReadErrorAtTheEndTestIsFatal) {
  ::testsupport::FaultEnv faults(env_);
  fake_.WriteFile("Common.lst", CrLfLines({CommonListLine("A.DBF", "1")}));
  // Here the very first read fails, and the test for the end of the list is what makes it. That
  // ends the process with code 100, while an error inside a line gives a message and a normal
  // return.
  faults.FailKind(::testsupport::FaultEnv::OpKind::kReadAt, 1, platform::IoError::kReadFault,
                  false);
  EXPECT_EXIT(
      Convert(faults, {"2"}), ::testing::ExitedWithCode(100),
      testsupport::ContainsExtendedRegex("Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

}  // namespace
}  // namespace convert
