// The real convert binary run in a temporary data directory: common mode, then data mode on its
// result, and the bad inputs a user meets, each checked to the byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/chars.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/sample_data.h"

namespace {

namespace fs = std::filesystem;
using sample_data::AtColumns;
using sample_data::CommonListLine;
using sample_data::CrLfLines;
using sample_data::DataListLine;
using sample_data::TranslationLine;

// The write-back budget's environment variable (convert/driver/conversion_run.h).
constexpr char kWriteBackVariable[] = "CONVERT_WRITE_BACK_BYTES";

// Both modes print this first on standard error. The blank after "Program" counts, because the
// tests compare the whole text. Where it is joined to a literal it is wrapped in std::string,
// since two char arrays cannot be added.
constexpr char kBanner[] =
    "Data Files Conversion Program \n"
    "------------------------------\n"
    "\n";

// Every case runs three ways, with the same results to the byte: every change written through at
// once ("0"), held and written back at the end (the default), and held within a budget so small
// that the files are written back along the way ("64" bytes).
class ConvertE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // GetParam() gives a const char*; the copy into a std::string makes the comparison with
    // "default" one of text, not of pointers. For "default" no value is passed on, so the program
    // falls back on its own budget.
    const std::string budget = GetParam();
    testsupport::SetProgramVariable(kWriteBackVariable, budget == "default"
                                                            ? std::nullopt
                                                            : std::optional<std::string>(budget));
  }
  // The variable belongs to the whole test process, so it is cleared here, also after a failed or
  // skipped test, to keep one case's budget out of the next.
  void TearDown() override { testsupport::SetProgramVariable(kWriteBackVariable, std::nullopt); }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    testsupport::PutFileBelow(dir_.path(), name, bytes);
  }
  void MakeDir(const std::string& name) const { fs::create_directories(Path(name)); }

  // A missing file is recorded as a failure and read as "", so the test goes on, and a comparison
  // with "" cannot pass unnoticed for a file that is not there.
  std::string Read(const std::string& name) const {
    const std::optional<std::string> bytes = testsupport::ReadFileBelow(dir_.path(), name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or("");
  }

  // The entries of directory `dir` whose names equal `name` without regard to case.
  std::vector<std::string> Matching(const std::string& dir, std::string_view name) const {
    // An empty `dir` means the data directory itself. Directories match as well as files, and the
    // names come back as spelled on disk, in no fixed order.
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(Path(dir))) {
      const std::string entry_name = entry.path().filename().string();
      if (common::SameFileName(entry_name, name)) found.push_back(entry_name);
    }
    return found;
  }
  // The bytes of the one file of `dir` that `name` names without regard to case.
  std::string ReadNoCase(const std::string& dir, std::string_view name) const {
    // The count is part of the check: a stale "dda.lst" left beside a new "DDA.LST" gives two
    // matches and fails, even if the one read has the right bytes.
    const std::vector<std::string> found = Matching(dir, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? std::string() : Read(dir.empty() ? found[0] : dir + "/" + found[0]);
  }

  // Every file below the data directory, by its path relative to it, sorted.
  std::vector<std::string> AllFiles() const {
    // Directories are left out and separators are "/" on any system. The order of a directory walk
    // is unspecified, so two lists can be compared only after sorting.
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) {
        files.push_back(fs::relative(entry.path(), dir_.path()).generic_string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  void ExpectNoTemporaryFile() const {
    // The length is tested first because size() - 4 wraps around for a shorter name, and substr
    // would then throw.
    for (const std::string& file : AllFiles()) {
      EXPECT_FALSE(file.size() >= 4 && common::SameFileName(file.substr(file.size() - 4), ".DD$"))
          << file;
    }
  }

  // {"2"} selects common mode and an empty list data mode. The budget chosen in SetUp reaches the
  // program through the environment, not through `args`.
  testsupport::ProgramResult Run(const std::vector<std::string>& args) const {
    return testsupport::RunProgram(CONVERT_BINARY, args, dir_.path());
  }

  // CLIENTS.DBF (ID, NAME, NOTE memo) with CLIENTS.DBT; record 3 is deleted.
  void PutClients() const {
    // The memo texts go in before the records, because AddText returns the number that the NOTE
    // field must hold to refer to its text.
    testsupport::DbtBuilder memo;
    const std::string first = std::to_string(memo.AddText("Line one\r\nLine two"));
    // Blanks before a soft line break (8D 0A) are dropped and the break becomes a single 13 byte,
    // so this text is expected as "Hi\x13there". The CR LF in the first text becomes 14 13
    // instead.
    const std::string second = std::to_string(memo.AddText("Hi   \x8d\nthere"));
    testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
    table.Field('C', "ID", 6)
        .Field('C', "NAME", 20)
        .Field('M', "NOTE", 10)
        .Record({"C001", "Smith", first})
        .Record({"C002", "Jones", ""})
        .Record({"C003", "Gone", ""}, /*deleted=*/true)
        .Record({"C004", "Brown", second});
    Put("CLIENTS.DBF", table.Build());
    Put("CLIENTS.DBT", memo.Build());
  }
  // ORDERS.DBF (CLIENT, ITEM, QTY).
  void PutOrders() const {
    testsupport::DbfBuilder table;
    table.Field('C', "CLIENT", 6)
        .Field('C', "ITEM", 10)
        .Field('N', "QTY", 4)
        .Record({"C001", "WIDGET", "5"})
        .Record({"C999", "BOLT", "12"})
        .Record({"C004", "", "7"});
    Put("ORDERS.DBF", table.Build());
  }
  void PutCommonTable() const {
    Put("common.tbl",
        CrLfLines({TranslationLine('1', "2", "1"), TranslationLine('1', "3", "2"), "* orders",
                   TranslationLine('2', "2", "10"), TranslationLine('2', "3", "11")}));
  }

  testsupport::TempDir dir_;
};

TEST_P(ConvertE2eTest, CommonModeThenDataModeGiveTheExactFiles) {
  PutClients();
  PutOrders();
  PutCommonTable();
  // The directory is made in lower case although the program's messages and table say "DDA\", so
  // the run must find it without regard to case.
  MakeDir("dda");
  // The second form is listed as ORDERS.OLD, yet ORDERS.DBF is what gets processed: the extension
  // in the list does not decide which table is read.
  Put("COMMON.LST", CrLfLines({"* forms of the common run", CommonListLine("CLIENTS.DBF", "1", "1"),
                               CommonListLine("ORDERS.OLD", "2")}));
  // Left from an earlier run: both must be erased, whatever their case.
  Put("dda.lst", AtColumns({{1, "C001"}, {41, "DDA\\00000001.DDA"}}) + "\r\n");
  Put("sl.cnt", " 5.0000000000E+00");

  const testsupport::ProgramResult common = Run({"2"});
  EXPECT_EQ(common.exit_code, 0);
  EXPECT_EQ(common.std_out, "");
  // Deleted record 3 is passed over but still counted, so the record numbers go from 2 to 4 while
  // the serial numbers run on without a gap. In ORDERS.DBF, C001 and C004 reuse their files and
  // only C999 takes a new number, 10003.
  EXPECT_EQ(common.std_err, std::string(kBanner) +
                                "Converting Common Data Files\n"
                                "*** Processing file CLIENTS.DBF ***\n"
                                "Record:1      Updating DDA\\00010000.DDA...\n"
                                "Record:2      Updating DDA\\00010001.DDA...\n"
                                "Record:4      Updating DDA\\00010002.DDA...\n"
                                "*** Processing file ORDERS.DBF ***\n"
                                "Record:1      Updating DDA\\00010000.DDA...\n"
                                "Record:2      Updating DDA\\00010003.DDA...\n"
                                "Record:3      Updating DDA\\00010002.DDA...\n");
  const std::string table = CrLfLines({
      AtColumns({{1, "C001"}, {41, "DDA\\00010000.DDA"}}),
      AtColumns({{1, "C002"}, {41, "DDA\\00010001.DDA"}}),
      AtColumns({{1, "C004"}, {41, "DDA\\00010002.DDA"}}),
      AtColumns({{1, "C999"}, {41, "DDA\\00010003.DDA"}}),
  });
  EXPECT_EQ(ReadNoCase("", "DDA.LST"), table);
  // The counter holds the last number given out, 10003, not the next free one.
  EXPECT_EQ(ReadNoCase("", "SL.CNT"), " 1.0003000000E+04");
  // QTY keeps its field width of 4: "5" is stored as three blanks and the digit, which after the
  // separating blank gives "11    5".
  EXPECT_EQ(Read("dda/00010000.DDA"),
            "C001\r\n1 Smith\r\n2 Line one\x14\x13Line two\r\n10 WIDGET\r\n11    5\r\n");
  EXPECT_EQ(Read("dda/00010001.DDA"), "C002\r\n1 Jones\r\n");
  EXPECT_EQ(Read("dda/00010002.DDA"), "C004\r\n1 Brown\r\n2 Hi\x13there\r\n11    7\r\n");
  EXPECT_EQ(Read("dda/00010003.DDA"), "C999\r\n10 BOLT\r\n11   12\r\n");

  // The fields stand in another order than in ORDERS.DBF, so the key is now field 2. The
  // translation table marks it with "X" and gives it "-" in place of a DDA line.
  testsupport::DbfBuilder new_orders;
  new_orders.Field('N', "QTY", 4)
      .Field('C', "CLIENT", 6)
      .Field('C', "ITEM", 10)
      .Record({"3", "C002", "GADGET"})
      .Record({"1", "C777", "NUT"})
      .Record({"", "C001", "SPRING"});
  Put("neword.dbf", new_orders.Build());
  Put("orders2.tnt",
      CrLfLines({TranslationLine('1', "1", "11"), TranslationLine('1', "2", "-", "X"),
                 TranslationLine('1', "3", "12")}));
  Put("Data.Lst", CrLfLines({DataListLine("ORDERS2.TNT", "NEWORD.DBF")}));

  const testsupport::ProgramResult data = Run({});
  EXPECT_EQ(data.exit_code, 0);
  EXPECT_EQ(data.std_out, "");
  // Record 2 has no progress line: its key C777 is not in the DDA table, and data mode makes no
  // new files.
  EXPECT_EQ(data.std_err, std::string(kBanner) +
                              "*** Processing file NEWORD.DBF ***\n"
                              "Record:1      Updating DDA\\00010001.DDA...\n"
                              "Record:3      Updating DDA\\00010000.DDA...\n");
  EXPECT_EQ(Read("dda/00010000.DDA"),
            "C001\r\n1 Smith\r\n2 Line one\x14\x13Line two\r\n10 WIDGET\r\n12 SPRING\r\n");
  EXPECT_EQ(Read("dda/00010001.DDA"), "C002\r\n1 Jones\r\n11    3\r\n12 GADGET\r\n");
  EXPECT_EQ(Read("dda/00010002.DDA"), "C004\r\n1 Brown\r\n2 Hi\x13there\r\n11    7\r\n");
  EXPECT_EQ(ReadNoCase("", "DDA.LST"), table);
  EXPECT_EQ(ReadNoCase("", "SL.CNT"), " 1.0003000000E+04");
  // Four entries are the files of the common run, so C777 left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("dda")), fs::directory_iterator()), 4);
  ExpectNoTemporaryFile();
}

TEST_P(ConvertE2eTest, MissingDdaDirectoryReportsEachFileAndRegistersNothing) {
  PutClients();
  PutCommonTable();
  Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1")}));
  // Taken after the inputs are in place, so that whatever is added later comes from the run.
  const std::vector<std::string> before = AllFiles();

  const testsupport::ProgramResult result = Run({"2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_err, std::string(kBanner) +
                                "Converting Common Data Files\n"
                                "*** Processing file CLIENTS.DBF ***\n"
                                "Record:1      Updating DDA\\00010000.DDA...\n"
                                "***DDA\\00010000.DDA - Error ***\n"
                                "Record:2      Updating DDA\\00010001.DDA...\n"
                                "***DDA\\00010001.DDA - Error ***\n"
                                "Record:4      Updating DDA\\00010002.DDA...\n"
                                "***DDA\\00010002.DDA - Error ***\n");
  // Each failed file still used up its serial number, and no entry names a missing file.
  EXPECT_EQ(ReadNoCase("", "SL.CNT"), " 1.0002000000E+04");
  EXPECT_EQ(ReadNoCase("", "DDA.LST"), "");
  std::vector<std::string> expected = before;
  // The names are looked up as they stand on disk, so the test does not depend on their case. If
  // one is missing, at(0) throws and the test fails here.
  expected.push_back(Matching("", "DDA.LST").at(0));
  expected.push_back(Matching("", "SL.CNT").at(0));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(AllFiles(), expected);
}

TEST_P(ConvertE2eTest, FormsListThatCannotBeReadEndsTheRunQuietly) {
  struct Case {
    std::vector<std::string> args;
    std::string list;
    std::string mode_line;
  };
  for (const Case& c :
       {Case{{"2"}, "Common.lst", "Converting Common Data Files\n"}, Case{{}, "DATA.LST", ""}}) {
    SCOPED_TRACE(c.list);
    // A directory of the forms list's name: it exists but cannot be read as a file.
    MakeDir(c.list);
    // Put back for each case, because the common run before it has erased the table.
    Put("DDA.LST", "");
    const testsupport::ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.std_out, "");
    EXPECT_EQ(result.std_err, kBanner + c.mode_line + "*** File (" + c.list + ") not found ***\n");
    // Common mode erases the DDA table before it looks for the forms list.
    EXPECT_EQ(fs::exists(Path("DDA.LST")), c.args.empty());
  }
}

TEST_P(ConvertE2eTest, FormsListWithoutReadPermissionEndsTheRunQuietly) {
  // Neither T.TNT nor CLIENTS.DBF exists; the run must stop at the list before it needs them.
  Put("DATA.LST", CrLfLines({DataListLine("T.TNT", "CLIENTS.DBF")}));
  const std::string denied = testsupport::DenyReading(Path("DATA.LST"));
  if (!denied.empty()) GTEST_SKIP() << denied;
  const testsupport::ProgramResult result = Run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_err, std::string(kBanner) + "*** File (DATA.LST) not found ***\n");
}

TEST_P(ConvertE2eTest, NonNumericSerialCounterEndsOnTheFatalPath) {
  PutClients();
  PutCommonTable();
  MakeDir("DDA");
  Put("DDA/00000001.DDA", "C001\r\n1 Kept\r\n");
  Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1")}));
  // A counter that differs from "SL.CNT" only in case and cannot be erased is the counter the run
  // reads: a file system that tells case apart is needed.
  if (!testsupport::TellsCaseApart(dir_.path()))
    GTEST_SKIP() << "the file system does not tell case apart";
  // This counter is valid and can be erased. Once it is gone, "sl.cnt" is the only match left, and
  // its text "twelve" is not a number.
  Put("SL.CNT", " 1.0000000000E+04");
  Put("sl.cnt", "twelve");
  const testsupport::ImmutableFile kept(Path("sl.cnt"));
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();

  const testsupport::ProgramResult result = Run({"2"});
  EXPECT_EQ(result.exit_code, 106);
  // The two hexadecimal parts of the address may vary, so only their form is checked. regex_match
  // must cover the whole output, so nothing may precede or follow the message.
  EXPECT_TRUE(std::regex_match(result.std_out,
                               std::regex("Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.std_out;
  // No "Record:1" line appears: the counter is read for a new file's name before that line can be
  // written.
  EXPECT_EQ(result.std_err, std::string(kBanner) +
                                "Converting Common Data Files\n"
                                "*** Processing file CLIENTS.DBF ***\n");
  EXPECT_EQ(Read("sl.cnt"), "twelve");
  EXPECT_EQ(Read("DDA/00000001.DDA"), "C001\r\n1 Kept\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("DDA")), fs::directory_iterator()), 1);
  ExpectNoTemporaryFile();
}

TEST_P(ConvertE2eTest, FormsListLineCountsWithItsFirst255Characters) {
  PutClients();
  PutCommonTable();
  MakeDir("DDA");
  // Key field 2 in column 31; past column 255 the line reads like a further forms-list line,
  // which must be skipped with the rest of the line.
  const std::string long_line = AtColumns(
      {{1, "CLIENTS.DBF"}, {21, "1"}, {31, "2"}, {256, "CLIENTS.DBF"}, {276, "1"}, {300, "3"}});
  // Guards the test data: the last mark is one character at column 300, so this size shows that
  // the columns fell where intended.
  ASSERT_EQ(long_line.size(), 300u);
  Put("Common.lst", CrLfLines({long_line}));

  const testsupport::ProgramResult result = Run({"2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_err, std::string(kBanner) +
                                "Converting Common Data Files\n"
                                "*** Processing file CLIENTS.DBF ***\n"
                                "Record:1      Updating DDA\\00010000.DDA...\n"
                                "Record:2      Updating DDA\\00010001.DDA...\n"
                                "Record:4      Updating DDA\\00010002.DDA...\n");
  // The key line is "Smith", from field 2. Had the 3 at column 300 been taken, the key would come
  // from NOTE; had the tail been read as a line of its own, CLIENTS.DBF would be processed twice.
  EXPECT_EQ(Read("DDA/00010000.DDA"), "Smith\r\n1 Smith\r\n2 Line one\x14\x13Line two\r\n");
  EXPECT_EQ(ReadNoCase("", "DDA.LST"),
            CrLfLines({AtColumns({{1, "Smith"}, {41, "DDA\\00010000.DDA"}}),
                       AtColumns({{1, "Jones"}, {41, "DDA\\00010001.DDA"}}),
                       AtColumns({{1, "Brown"}, {41, "DDA\\00010002.DDA"}})}));
}

TEST_P(ConvertE2eTest, TranslationTableLinesOutsideTheMapAreDropped) {
  PutClients();
  MakeDir("DDA");
  Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1")}));
  // 70000 must not be taken as line 4464 (its low 16 bits).
  Put("Common.tbl", CrLfLines({TranslationLine('1', "3", "70000"),
                               TranslationLine('1', "3", "15001"), TranslationLine('1', "1", "0"),
                               TranslationLine('1', "1", "-2"), TranslationLine('1', "2", "1")}));

  const testsupport::ProgramResult result = Run({"2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Read("DDA/00010000.DDA"), "C001\r\n1 Smith\r\n");
  EXPECT_EQ(Read("DDA/00010001.DDA"), "C002\r\n1 Jones\r\n");
  EXPECT_EQ(Read("DDA/00010002.DDA"), "C004\r\n1 Brown\r\n");
  ExpectNoTemporaryFile();
}

// Data mode run again gives the same bytes; with the files held, a DDA file whose bytes come out
// as they stand is not replaced at all: it keeps its inode and its modification time.
TEST_P(ConvertE2eTest, DataModeRunAgainLeavesTheFilesItWouldNotChangeAsTheyStand) {
  PutClients();
  PutOrders();
  PutCommonTable();
  MakeDir("DDA");
  Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1")}));
  Put("ORDERS.TNT", CrLfLines({TranslationLine('1', "1", "-", "X"), TranslationLine('1', "2", "10"),
                               TranslationLine('1', "3", "11")}));
  Put("DATA.LST", CrLfLines({DataListLine("ORDERS.TNT", "ORDERS.DBF")}));
  ASSERT_EQ(Run({"2"}).exit_code, 0);
  ASSERT_EQ(Run({}).exit_code, 0);
  struct Seen {
    std::string bytes;
    std::uint64_t inode;  // 0 where the system gives none
    fs::file_time_type modified;
  };
  const auto look = [this] {
    std::map<std::string, Seen> seen;
    for (const std::string& name : AllFiles()) {
      struct stat st {};
      EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
      seen[name] =
          Seen{Read(name), static_cast<std::uint64_t>(st.st_ino), fs::last_write_time(Path(name))};
    }
    return seen;
  };
  const std::map<std::string, Seen> before = look();
  // Later than any stamp the first runs left, even on a file system of coarse times.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  ASSERT_EQ(Run({}).exit_code, 0);
  const std::map<std::string, Seen> after = look();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, was] : before) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    EXPECT_EQ(after.at(name).bytes, was.bytes);
    if (std::string(GetParam()) != "default") continue;
    EXPECT_EQ(after.at(name).inode, was.inode);
    EXPECT_TRUE(after.at(name).modified == was.modified);
  }
}

INSTANTIATE_TEST_SUITE_P(WriteThroughHeldAndEvicting, ConvertE2eTest,
                         ::testing::Values("0", "default", "64"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names. The suffixes are "budget0", "default" and "budget64".
                           const std::string budget = param_info.param;
                           return budget == "default" ? budget : "budget" + budget;
                         });

}  // namespace
