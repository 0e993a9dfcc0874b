/*
 * Runs UpdateDdaFile and TempName against a fake file system and compares the bytes, file names,
 * console text and status they leave behind. A DdaTestRecord holds the record, the run state and
 * the table index; a test fills fields and line mappings, calls Update and reads the results from
 * record.fake. Table entries spell names with a backslash, the fake's files with a slash. Because
 * state and index stay in the record, a second Update sees what the first one registered. The
 * death tests at the end put a layer that injects faults in between and check which files are left
 * when the program ends.
 */
#include "convert/dda/dda_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/env_wrapper.h"
#include "testing/dda_record.h"
#include "testing/regex_matcher.h"

namespace convert {
namespace {

using testsupport::FakeEnv;

constexpr char kTable[] = "DDA.lst";

// A record of key "K" whose entry names `dda_file`, an existing file holding `old`, and the
// record's values for DDA lines: values[i] = {line, value}, filled from field 2 on.
void SetUpMerge(DdaTestRecord& record, std::string_view dda_file, std::string_view disk_name,
                std::string_view old, const std::vector<std::pair<int, std::string>>& values) {
  record.fake.WriteFile(kTable, TableEntry("K", dda_file));
  record.fake.WriteFile(disk_name, old);
  record.SetField(1, "K");
  for (const auto& [line, value] : values) record.MapValue(static_cast<std::int16_t>(line), value);
}

// Looks through the fake's whole operation log. Files set up with WriteFile leave no kCreate in
// it, so a kCreate found here comes from the code under test.
bool Touched(const FakeEnv& fake, FakeEnv::OpKind kind) {
  for (const FakeEnv::Operation& op : fake.Operations()) {
    if (op.kind == kind) return true;
  }
  return false;
}

TEST(UpdateDdaFile, MergesTheWorkedExample) {
  DdaTestRecord record;
  SetUpMerge(record, "DDA\\00010000.DDA", "DDA/00010000.DDA",
             "A100\r\n1 Smith\r\n3 note\r\n4 42\r\n7 extra\r\n", {{3, "new note"}, {4, ""}});
  // SetUpMerge registered the key "K". Field and table entry must change together, since in data
  // mode a key without an entry leaves the file untouched.
  record.SetField(1, "A100");
  record.fake.WriteFile(kTable, TableEntry("A100", "DDA\\00010000.DDA"));
  record.Update();
  EXPECT_EQ(record.File("DDA/00010000.DDA"), "A100\r\n1 Smith\r\n3 new note\r\n7 extra\r\n");
  EXPECT_EQ(record.fake.ReadCount("DDA/00010000.DDA"), 1);  // both passes from one read
  // No DDA/00010000.DD$ is listed, because the temporary file was renamed over the DDA file.
  EXPECT_EQ(record.fake.FileNames(), (std::vector<std::string>{"DDA.lst", "DDA/00010000.DDA"}));
  EXPECT_EQ(record.fake.ConsoleText(), "Record:1      Updating DDA\\00010000.DDA...\n");
}

TEST(UpdateDdaFile, CreatesAndRegistersTheFirstFileOfAKeyInCommonMode) {
  DdaTestRecord record;
  record.state.CommonMode = true;
  record.state.RecordNo = 3;
  // The blanks after the key are kept in the key line of the DDA file but are gone from the table
  // entry, which holds the key as the lookup compares it.
  record.SetField(1, "A100  ");
  record.MapValue(1, "Smith");
  record.MapValue(2, "");
  record.MapValue(5, "note");
  record.Update();

  EXPECT_EQ(record.File("DDA/00010000.DDA"), "A100  \r\n1 Smith\r\n5 note\r\n");
  EXPECT_EQ(record.File(kTable), TableEntry("A100", "DDA\\00010000.DDA"));
  EXPECT_EQ(record.File("SL.CNT"), " 1.0000000000E+04");
  EXPECT_EQ(record.fake.ConsoleText(), "Record:3      Updating DDA\\00010000.DDA...\n");
  EXPECT_EQ(record.state.RunStatus, dda_status::kOk);

  // The counter goes first, the entry only after the file is written whole (in one call) and
  // closed.
  std::vector<std::string> order;
  for (const FakeEnv::Operation& op : record.fake.Operations()) {
    using Kind = FakeEnv::OpKind;
    // Creating a file and opening it for appending both enter the list as the bare name. Closes
    // count only for files under DDA/, so those of the table and the counter do not show up.
    if (op.kind == Kind::kCreate || op.kind == Kind::kOpenForAppending ||
        op.kind == Kind::kAppend || op.kind == Kind::kConsoleWrite ||
        (op.kind == Kind::kClose && op.name.starts_with("DDA/"))) {
      order.push_back(std::string(Kind::kConsoleWrite == op.kind ? "console" : op.name) +
                      (op.kind == Kind::kAppend  ? " append"
                       : op.kind == Kind::kClose ? " close"
                                                 : ""));
    }
  }
  // The first "DDA.lst" is the empty table that the lookup creates when there is none, the second
  // is the table opened to append the entry. An entry written before the DDA file was complete
  // could name a missing or half-written file.
  EXPECT_EQ(order,
            (std::vector<std::string>{"DDA.lst", "SL.CNT", "SL.CNT append", "console",
                                      "DDA/00010000.DDA", "DDA/00010000.DDA append",
                                      "DDA/00010000.DDA close", "DDA.lst", "DDA.lst append"}));
}

TEST(UpdateDdaFile, MergesALaterRecordOfTheSameKey) {
  DdaTestRecord record;
  record.state.CommonMode = true;
  record.SetField(1, "K");
  record.SetField(2, "first");
  record.SetField(3, "kept");
  record.Map(1, 2);
  record.Map(2, 3);
  record.Update();
  record.SetField(2, "second");
  record.SetField(3, "");
  record.state.LineMap[2] = 0;
  record.Map(3, 3);
  record.Update();
  EXPECT_EQ(record.File("DDA/00010000.DDA"), "K\r\n1 second\r\n2 kept\r\n");
  EXPECT_EQ(record.File(kTable), TableEntry("K", "DDA\\00010000.DDA"));
  EXPECT_EQ(record.fake.FileNames(),
            (std::vector<std::string>{"DDA.lst", "DDA/00010000.DDA", "SL.CNT"}));
}

TEST(UpdateDdaFile, SkipsAKeyWithoutEntryInDataMode) {
  DdaTestRecord record;
  record.SetField(1, "K");
  record.MapValue(1, "v");
  record.Update();
  EXPECT_EQ(record.fake.ConsoleText(), "");
  // The lookup creates a missing table before data mode gives up on the key, so DDA.lst exists
  // although the record was skipped.
  EXPECT_EQ(record.fake.FileNames(), (std::vector<std::string>{"DDA.lst"}));
}

TEST(UpdateDdaFile, GivesEveryEmptyKeyAFileOfItsOwn) {
  DdaTestRecord record;
  record.state.CommonMode = true;
  record.SetField(1, "");
  record.MapValue(1, "v");
  record.Update();
  // The same record again: FindDdaFile returns false for an empty key before it asks the index, so
  // the entry just registered is not found and a second file is made. Neither file has a key line.
  record.Update();
  EXPECT_EQ(record.File("DDA/00010000.DDA"), "1 v\r\n");
  EXPECT_EQ(record.File("DDA/00010001.DDA"), "1 v\r\n");
  EXPECT_EQ(record.File(kTable),
            TableEntry("", "DDA\\00010000.DDA") + TableEntry("", "DDA\\00010001.DDA"));
}

TEST(UpdateDdaFile, WritesOnlyTheKeyLineWithTopLine0) {
  DdaTestRecord record;
  record.state.CommonMode = true;
  record.SetField(1, "K");
  // No line is mapped, yet the file is still created, which gives later records of the key
  // something to merge into.
  record.Update();
  EXPECT_EQ(record.File("DDA/00010000.DDA"), "K\r\n");
}

TEST(UpdateDdaFile, KeepsEveryShapeOfOldFile) {
  using Values = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* name;
    // The end of the key line decides how the rest is split. After "K\n" a LF ends a line, with or
    // without a CR before it; after "K\r\n" a lone LF is dropped as content, so "1 a\n2 b" becomes
    // the single line "1 a2 b".
    std::string old;
    Values values;
    // The first line is the record's own key "K", whatever the old file began with, and the line
    // ends are CR LF even for an old file with LF.
    std::string merged;
  };
  const Case cases[] = {
      {"numbers rewritten in plain decimal", "K\r\n007 seven\r\n", {}, "K\r\n7 seven\r\n"},
      {"lines above TopLine survive",
       "K\r\n1 a\r\n9 b\r\n",
       {{2, "x"}},
       "K\r\n1 a\r\n2 x\r\n9 b\r\n"},
      {"an empty value removes its old line", "K\r\n2 a\r\n3 b\r\n", {{2, ""}}, "K\r\n3 b\r\n"},
      {"a line without text is dropped", "K\r\n1 \r\n2 b\r\n", {}, "K\r\n2 b\r\n"},
      {"a line of its number alone takes the next one when found",
       "K\r\n1\r\nabc\r\n2 b\r\n",
       {},
       "K\r\n1 abc\r\n2 b\r\n"},
      {"a line of its number alone takes the next one when passed",
       "K\r\n1\r\n2 x\r\n3 c\r\n",
       {{1, "new"}},
       "K\r\n1 new\r\n3 c\r\n"},
      {"number 0 and lines without a number are dropped",
       "K\r\n0 zero\r\nabc\r\n3 c\r\n",
       {},
       "K\r\n3 c\r\n"},
      {"a line after a higher-numbered one is dropped",
       "K\r\n1 a\r\n5 e\r\n3 c\r\n",
       {},
       "K\r\n1 a\r\n5 e\r\n"},
      {"of two lines with one number the first is copied",
       "K\r\n2 one\r\n2 two\r\n3 c\r\n",
       {},
       "K\r\n2 one\r\n3 c\r\n"},
      {"an empty line ends the search", "K\r\n\r\n1 a\r\n", {}, "K\r\n"},
      {"a LF in a line is dropped, a CR ends it",
       "K\r\n1 a\nb\r\n2 c\rd\r\n",
       {},
       "K\r\n1 ab\r\n2 c\r\n"},
      {"the old key line is no numbered line", "12 old key\r\n1 a\r\n", {}, "K\r\n1 a\r\n"},
      {"numbers above 15000 are copied",
       "K\r\n15001 x\r\n70000 y\r\n",
       {{2, "v"}},
       "K\r\n2 v\r\n15001 x\r\n70000 y\r\n"},
      {"32-bit numbers are copied", "K\r\n2147483647 top\r\n", {}, "K\r\n2147483647 top\r\n"},
      {"a number beyond 32 bits is no number",
       "K\r\n1 a\r\n2147483648 over\r\n",
       {},
       "K\r\n1 a\r\n"},
      {"a number part that is no integer does not raise the top",
       "K\r\n1 a\r\n3-x\r\n",
       {},
       "K\r\n1 a\r\n"},
      {"any character after the number is dropped",
       "K\r\n3-x\r\n",
       {{5, "v"}},
       "K\r\n3 x\r\n5 v\r\n"},
      {"a last line without line end", "K\r\n1 a\r\n2 b", {}, "K\r\n1 a\r\n2 b\r\n"},
      {"a last line of digits alone", "K\r\n1 a\r\n2", {}, "K\r\n1 a\r\n"},
      {"a file with LF line ends", "K\n1 a\n2\nb\n3 c\n", {}, "K\r\n1 a\r\n2 b\r\n3 c\r\n"},
      {"CR LF inside a file with LF line ends", "K\n1 a\r\n2 b\n", {}, "K\r\n1 a\r\n2 b\r\n"},
      {"a lone LF is content after a CR LF key line", "K\r\n1 a\n2 b\r\n", {}, "K\r\n1 a2 b\r\n"},
      {"a Ctrl-Z inside a value is kept",
       "K\r\n1 a\x1A"
       "b\r\n",
       {},
       "K\r\n1 a\x1A"
       "b\r\n"},
      {"a trailing run of Ctrl-Z is no text", "K\r\n1 a\r\n\x1A\x1A\x1A", {}, "K\r\n1 a\r\n"},
      {"a run of Ctrl-Z right after the text", "K\r\n1 a\x1A\x1A", {}, "K\r\n1 a\r\n"},
      {"an empty old file", "", {{1, "v"}}, "K\r\n1 v\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh record, or the index and the mapped lines of the case before would
    // carry over.
    DdaTestRecord record;
    SetUpMerge(record, "DDA\\1.DDA", "DDA/1.DDA", c.old, c.values);
    record.Update();
    EXPECT_EQ(record.File("DDA/1.DDA"), c.merged);
    // DDA/1.DD$ is the name TempName gives for this DDA file; it must be gone after the rename.
    EXPECT_FALSE(record.fake.Exists("DDA/1.DD$"));
  }
}

TEST(UpdateDdaFile, KeepsAMemoValueOf16830CharactersWhole) {
  std::string memo(16830, 'm');
  // Control characters at both ends of the value must come through unchanged, like the length.
  memo[0] = '\x14';
  memo[16829] = '\x13';
  DdaTestRecord record;
  SetUpMerge(record, "DDA\\1.DDA", "DDA/1.DDA", "K\r\n1 " + memo + "\r\n2 b\r\n", {{2, "new"}});
  record.Update();
  EXPECT_EQ(record.File("DDA/1.DDA"), "K\r\n1 " + memo + "\r\n2 new\r\n");

  record.SetField(2, memo);
  record.Update();
  EXPECT_EQ(record.File("DDA/1.DDA"), "K\r\n1 " + memo + "\r\n2 " + memo + "\r\n");
}

TEST(UpdateDdaFile, RefusesNamesOutsideTheDataDirectoryAndThoseOfTheRunsOwnFiles) {
  // The first group leaves the data directory by a root, a drive or a step upwards. The empty name
  // belongs to an entry that does match the key, so it is refused as a bad name and not treated as
  // a missing entry.
  for (const char* name :
       {"\\x.DDA", "/x.DDA", "C:x.DDA", "c:DDA\\x.DDA", "DDA\\..\\x.DDA", "..\\x.DDA",
        "DDA/../../x", "DDA\\...\\x", "",
        // The run's own files, however spelled.
        "INVOICES.DBF", "invoices.dbt", "FORM.Tnt", "DDA\\X.DBF", "DDA.LST", "dda.lst",
        ".\\DDA.LST", "DDA.lst.", "Common.lst", "DATA.LST", "COMMON.TBL", "SL.CNT", ".//sl.cnt"}) {
    SCOPED_TRACE(name);
    DdaTestRecord record;
    record.fake.SetTerminal(true);
    record.fake.WriteFile(kTable, TableEntry("K", name));
    // The protected files really exist here, so a refusal cannot come from a file that was not
    // found.
    for (const char* own : {"INVOICES.DBF", "invoices.dbt", "FORM.Tnt", "Common.lst", "DATA.LST",
                            "COMMON.TBL", "SL.CNT"}) {
      record.fake.WriteFile(own, "kept");
    }
    const std::vector<std::string> files = record.fake.FileNames();
    record.SetField(1, "K");
    record.MapValue(1, "v");
    record.Update();
    // Only the last console write is compared, because the "Updating" line is shown before the
    // name is refused.
    EXPECT_EQ(record.fake.ConsoleWrites().back(), "***" + std::string(name) + " - Error ***\n");
    EXPECT_EQ(record.fake.Sleeps(), std::vector<int>{2000});
    EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
    // The name has to be refused before the file behind it is opened; the table, read for the
    // lookup, is the one file that may be opened.
    for (const FakeEnv::Operation& op : record.fake.Operations()) {
      if (op.kind == FakeEnv::OpKind::kOpenForReading) {
        EXPECT_EQ(op.name, kTable);
      }
    }
    EXPECT_FALSE(Touched(record.fake, FakeEnv::OpKind::kCreate));
    EXPECT_FALSE(Touched(record.fake, FakeEnv::OpKind::kRename));
    EXPECT_FALSE(Touched(record.fake, FakeEnv::OpKind::kRemove));
    EXPECT_FALSE(Touched(record.fake, FakeEnv::OpKind::kOpenForAppending));
    EXPECT_EQ(record.fake.FileNames(), files);
    // For the spellings of DDA.LST the entry names the table itself, and a merge would have
    // replaced the table with a DDA file.
    EXPECT_EQ(record.File(kTable), TableEntry("K", name));
  }
}

TEST(UpdateDdaFile, ReportsARefusedRenameAndKeepsTheOldFile) {
  DdaTestRecord record;
  record.fake.SetTerminal(true);
  SetUpMerge(record, "DDA\\1.DDA", "DDA/1.DDA", "K\r\n1 a\r\n", {{2, "b"}});
  // The old file can still be read, so the merge runs to its end and only the rename onto the
  // read-only file fails. That is reported through the status and does not end the program.
  record.fake.SetReadOnly("DDA/1.DDA");
  record.Update();
  EXPECT_EQ(record.fake.ConsoleWrites(),
            (std::vector<std::string>{"Record:1      Updating DDA\\1.DDA...\n",
                                      "***DDA\\1.DDA - Error ***\n"}));
  EXPECT_EQ(record.fake.Sleeps(), std::vector<int>{2000});
  EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
  EXPECT_EQ(record.fake.FileNames(), (std::vector<std::string>{"DDA.lst", "DDA/1.DDA"}));
  EXPECT_EQ(record.File("DDA/1.DDA"), "K\r\n1 a\r\n");
}

TEST(TempName, CutsTheNameAtItsFirstPoint) {
  const std::string long_name(64, 'n');
  struct Case {
    std::string name;
    std::string temp;
  };
  // The first point counts even inside a directory part, so "A.B\\C.DDA" gives "A.DD$". With 62
  // characters the extension is cut to ".D" at length 64. With 64 nothing of it fits and the
  // result would equal the name, so "$" is added and the temporary name has 65 characters.
  const Case cases[] = {
      {"DDA\\00010000.DDA", "DDA\\00010000.DD$"},
      {"A.B\\C.DDA", "A.DD$"},
      {"NOPOINT", "NOPOINT.DD$"},
      {"DDA\\X.DD$", "DDA\\X.DD$$"},
      {"dda/x.dd$", "dda/x.dd$$"},
      {std::string(62, 'n'), std::string(62, 'n') + ".D"},
      {long_name, long_name + "$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TempName(c.name), c.temp);
  }
}

// If the temporary name equalled X.DD$, creating the temporary file would empty the old file
// before it was merged. Here X.DD$$ is used and is gone afterwards.
TEST(UpdateDdaFile, MergesAFileWhoseNameEndsInTheTemporaryExtension) {
  DdaTestRecord record;
  SetUpMerge(record, "DDA\\X.DD$", "DDA/X.DD$", "K\r\n1 a\r\n", {{2, "b"}});
  record.Update();
  EXPECT_EQ(record.File("DDA/X.DD$"), "K\r\n1 a\r\n2 b\r\n");
  EXPECT_EQ(record.fake.FileNames(), (std::vector<std::string>{"DDA.lst", "DDA/X.DD$"}));
}

TEST(UpdateDdaFile, SkipsTheRecordWhenTheCounterCannotBeUpdated) {
  DdaTestRecord record;
  record.fake.WriteFile("SL.CNT", " 1.0000000000E+04");
  // The counter can be read but not stored. A serial number given out all the same could be given
  // out again, so no DDA file is created and the table gets no entry.
  record.fake.SetReadOnly("SL.CNT");
  record.state.CommonMode = true;
  record.SetField(1, "K");
  record.Update();
  EXPECT_EQ(record.fake.ConsoleText(), "cannot update SL.CNT \n");
  EXPECT_EQ(record.fake.FileNames(), (std::vector<std::string>{"DDA.lst", "SL.CNT"}));
  EXPECT_EQ(record.File(kTable), "");
}

TEST(UpdateDdaFile, UsesUpTheSerialNumberOfAFileThatCannotBeCreated) {
  DdaTestRecord record(/*with_dda_directory=*/false);
  record.fake.SetTerminal(true);
  record.state.CommonMode = true;
  record.SetField(1, "K");
  record.Update();
  EXPECT_EQ(record.fake.ConsoleWrites(),
            (std::vector<std::string>{"Record:1      Updating DDA\\00010000.DDA...\n",
                                      "***DDA\\00010000.DDA - Error ***\n"}));
  EXPECT_EQ(record.fake.Sleeps(), std::vector<int>{2000});
  EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
  EXPECT_EQ(record.File(kTable), "");

  // The failed attempt stored the counter but registered nothing. The same record therefore finds
  // no entry again and takes the next number, 10001, not 10000.
  record.fake.MakeDirectory("DDA");
  record.Update();
  EXPECT_EQ(record.File("DDA/00010001.DDA"), "K\r\n");
  EXPECT_EQ(record.File(kTable), TableEntry("K", "DDA\\00010001.DDA"));
}

// Shows on standard error which files exist when the program ends, so a death test can see
// what the fatal path left behind.
class FilesOnExit : public platform::EnvWrapper {
 public:
  explicit FilesOnExit(FakeEnv& fake) : EnvWrapper(fake), fake_(fake) {}
  // EXPECT_EXIT runs its statement in a child process, so the fake of the parent never sees the
  // changes; printing them before the exit is how they reach the matcher.
  [[noreturn]] void Exit(int code) override {
    std::string files = "files:";
    for (const std::string& name : fake_.FileNames()) files += " " + name;
    std::fprintf(stderr, "%s old:%s\n", files.c_str(), fake_.ReadFile("DDA/1.DDA")->c_str());
    // The qualified call runs FakeEnv's own Exit, which ends the process with the code the death
    // test expects.
    fake_.FakeEnv::Exit(code);
  }

 private:
  FakeEnv& fake_;
};

// The merge of line 2 into "K\r\n1 a\r\n", over a FaultEnv that the test arms.
struct FailingMerge {
  FailingMerge() { SetUpMerge(record, "DDA\\1.DDA", "DDA/1.DDA", "K\r\n1 a\r\n", {{2, "b"}}); }
  // Uses the outer env and not the record's own Update, so that the calls pass through the fault
  // layer.
  void Run() { UpdateDdaFile(env, record.state, record.index, 1); }

  // The order of the members matters: each layer refers to the one declared before it. A call goes
  // from env through fault and reporting to record.fake.
  DdaTestRecord record;
  FilesOnExit reporting{record.fake};
  testsupport::FaultEnv fault{reporting};
  storage::NameResolvingEnv env{fault};
};

// The two names stand side by side, so a temporary file left behind would break the match, as
// would a change to the old file.
constexpr char kOldFileLeft[] = "files: DDA.lst DDA/1.DDA old:K\r\n1 a\r\n.*";

TEST(UpdateDdaFileDeathTest, AWriteErrorIsFatalAndLeavesTheOldFile) {
  FailingMerge merge;
  // The entry exists, so neither the counter nor the table is written, and the first append is the
  // one to the temporary file.
  merge.fault.FailKind(testsupport::FaultEnv::OpKind::kAppend, 1, platform::IoError::kWriteFault,
                       false);
  EXPECT_EXIT(
      merge.Run(), ::testing::ExitedWithCode(101),
      testsupport::ContainsExtendedRegex(std::string(kOldFileLeft) + "Runtime error 101 at "));
}

TEST(UpdateDdaFileDeathTest, AReadErrorOfTheOldFileIsFatal) {
  FailingMerge merge;
  // With the index in step, the first read is the old file's.
  ASSERT_TRUE(FindDdaFile(merge.record.env, merge.record.state, merge.record.index, 1));
  // Without the lookup above, the fault would hit the read of the table, which also ends with code
  // 100 and leaves the same files, and the test would pass without testing the old file.
  merge.fault.FailKind(testsupport::FaultEnv::OpKind::kReadAt, 1, platform::IoError::kReadFault,
                       true);
  EXPECT_EXIT(
      merge.Run(), ::testing::ExitedWithCode(100),
      testsupport::ContainsExtendedRegex(std::string(kOldFileLeft) + "Runtime error 100 at "));
}

}  // namespace
}  // namespace convert
