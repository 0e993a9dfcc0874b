// The real convert and roomgate binaries asked about themselves (--help, --version) and convert
// run as --check and --verify in temporary data directories: the reports' facts, the exit codes,
// and a directory left exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/json_schema.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/sample_data.h"

namespace {

namespace fs = std::filesystem;
using sample_data::CommonListLine;
using sample_data::CrLfLines;
using sample_data::DataListLine;
using sample_data::TranslationLine;

// Each test gets a fresh data directory. The helpers fill it and run the programs on it, and
// comparing Snapshot before and after a run shows whether the run changed anything. The cases of
// the tables receive the fixture by reference and damage the standard data in one way each, so the
// helpers must stay usable from outside the class.
class CheckE2eTest : public ::testing::Test {
 public:
  // Public: the tables of cases change the directory through these.
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The name may lead into a subdirectory, as in "DDA/00010000.DDA". The method is const although
  // it changes the disk, because the object itself stays as it is.
  void Put(const std::string& name, const std::string& bytes) const {
    testsupport::PutFileBelow(dir_.path(), name, bytes);
  }
  // A missing file reads as empty text. A test that must tell the two apart needs Snapshot, where
  // a missing file has no entry.
  std::string Read(const std::string& name) const {
    return testsupport::ReadFileBelow(dir_.path(), name).value_or("");
  }

  // Every file and directory below the data directory with its bytes ("<dir>" for directories).
  std::map<std::string, std::string> Snapshot() const {
    // The map sorts by name, so two snapshots compare equal whatever order the file system lists
    // its entries in. Names are relative and use forward slashes on each platform. Times and
    // permissions are not part of it.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
      const std::string name = fs::relative(entry.path(), dir_.path()).generic_string();
      // The mark gives directories an entry of their own, so an empty directory that appears or
      // vanishes also counts as a change.
      files[name] = entry.is_directory() ? "<dir>" : Read(name);
    }
    return files;
  }

  // Every JSON report is held against the reports' schema.
  testsupport::ProgramResult Convert(const std::vector<std::string>& args) const {
    testsupport::ProgramResult result = testsupport::RunProgram(CONVERT_BINARY, args, dir_.path());
    // A run that prints nothing has no report to hold against the schema and passes here. A test
    // that expects a report must check for its contents itself.
    if (std::find(args.begin(), args.end(), "--json") != args.end() && !result.std_out.empty()) {
      EXPECT_EQ(testsupport::ReportSchemaViolations(result.std_out), std::vector<std::string>{})
          << result.std_out;
    }
    return result;
  }

  // CLIENTS.DBF (ID, NAME, NOTE memo) with CLIENTS.DBT, record 3 deleted; ORDERS.DBF (CLIENT,
  // ITEM); the forms lists, Common.tbl, ORDERS.TNT and the DDA directory.
  void PutData() const {
    // The memo file is built first because AddText returns the number of the block, which the NOTE
    // field of the record has to hold.
    testsupport::DbtBuilder memo;
    const std::string note = std::to_string(memo.AddText("first\r\nsecond"));
    testsupport::DbfBuilder clients(testsupport::DbfBuilder::kWithMemo);
    // Three records are live, and convert 2 gives them files in this order: C001 gets
    // 00010000.DDA, C002 gets 00010001.DDA and C004 gets 00010002.DDA. The deleted C003 takes no
    // number. The tests below rely on these names.
    clients.Field('C', "ID", 6)
        .Field('C', "NAME", 20)
        .Field('M', "NOTE", 10)
        .Record({"C001", "Smith", note})
        .Record({"C002", "Jones", ""})
        .Record({"C003", "Gone", ""}, /*deleted=*/true)
        .Record({"C004", "Brown", ""});
    Put("CLIENTS.DBF", clients.Build());
    Put("CLIENTS.DBT", memo.Build());
    // Both keys belong to live clients, so both orders merge into DDA files that convert 2 has
    // made.
    PutOrders({{"C001", "WIDGET"}, {"C004", "BOLT"}});
    Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1")}));
    // Both lines belong to section 1, which the line in Common.lst names. Field 2, NAME, goes to
    // entry 1 of the DDA file, and field 3, NOTE, to entry 2.
    Put("Common.tbl", CrLfLines({TranslationLine('1', "2", "1"), TranslationLine('1', "3", "2")}));
    Put("DATA.LST", CrLfLines({DataListLine("ORDERS.TNT", "ORDERS.DBF")}));
    // The "X" marks field 1, CLIENT, as the key. It goes to entry 5 and ITEM to entry 6, so the
    // order of C001 ends up as "5 C001" and "6 WIDGET".
    Put("ORDERS.TNT",
        CrLfLines({TranslationLine('1', "1", "5", "X"), TranslationLine('1', "2", "6")}));
    fs::create_directories(Path("DDA"));
  }
  // Each call writes the whole table anew, so a case that passes two records replaces the two of
  // PutData. A record is the client's key, then the item.
  void PutOrders(const std::vector<std::vector<std::string_view>>& records) const {
    testsupport::DbfBuilder orders;
    orders.Field('C', "CLIENT", 6).Field('C', "ITEM", 10);
    for (const auto& record : records) orders.Record(record);
    Put("ORDERS.DBF", orders.Build());
  }

  // A table of `records` forms, each with a key of its own: one DDA file each.
  void PutManyKeys(int records) const {
    // The new table takes the place of the one with the memo field. With 620 records the DDA files
    // alone take 620 blocks of 4,096 bytes, 2,539,520 bytes in all, which is just above the
    // 2,500,000 that roomgate asks for.
    testsupport::DbfBuilder table;
    table.Field('C', "ID", 6).Field('C', "NAME", 10);
    for (int i = 0; i < records; ++i) table.Record({"K" + std::to_string(i), "Name"});
    Put("CLIENTS.DBF", table.Build());
  }

  // A small file system of its own on the data directory, with the data put there again.
  void PutDataOnASmallDisk(std::size_t bytes) {
    // The mount covers the directory and hides the files already in it, which is why the data is
    // put there a second time. If the mount fails, the reason goes into unavailable_ and the case
    // is passed over. Of 8 blocks the 7 data files take 7, which leaves 4,096 bytes free.
    small_disk_ = std::make_unique<testsupport::TmpfsMount>(dir_.path(), bytes);
    if (!small_disk_->error().empty()) {
      unavailable_ = "no small disk: " + small_disk_->error();
      return;
    }
    PutData();
  }
  // An empty name stands for the data directory itself, since Path then yields the directory with
  // a slash after it.
  void MakeImmutable(const std::string& name) {
    immutable_ = std::make_unique<testsupport::ImmutableFile>(Path(name));
    if (!immutable_->error().empty())
      unavailable_ = Path(name) + " not immutable: " + immutable_->error();
  }

  // This member must stay the first of the four: members are destroyed in reverse order, so the
  // immutable flag and the mount are given up before the directory is removed, also when a failed
  // ASSERT leaves a test early.
  testsupport::TempDir dir_;
  // What a case of the tables sets up beyond files, undone after it; why it cannot, if so.
  std::unique_ptr<testsupport::TmpfsMount> small_disk_;
  std::unique_ptr<testsupport::ImmutableFile> immutable_;
  std::string unavailable_;
};

// Asking for help or the version must not start a run, not even when "2" stands next to --help.
TEST_F(CheckE2eTest, InfoRequestsAnswerAndTouchNothing) {
  PutData();
  // The conversion comes first so that the directory holds its output. A run started by mistake
  // would then have DDA files and lists to change, and the snapshot would show it.
  ASSERT_EQ(Convert({"2"}).exit_code, 0);
  const std::map<std::string, std::string> before = Snapshot();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* expected_start;
  };
  const Case cases[] = {
      {CONVERT_BINARY, {"--help"}, "Usage: convert [2]\n"},
      {CONVERT_BINARY, {"-h"}, "Usage: convert [2]\n"},
      {CONVERT_BINARY, {"/?"}, "Usage: convert [2]\n"},
      {CONVERT_BINARY, {"--help", "2"}, "Usage: convert [2]\n"},
      {CONVERT_BINARY, {"--version"}, "convert 1."},
      {ROOMGATE_BINARY, {"--help"}, "Usage: roomgate\n"},
      {ROOMGATE_BINARY, {"/?"}, "Usage: roomgate\n"},
      {ROOMGATE_BINARY, {"--version"}, "roomgate 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    const testsupport::ProgramResult result =
        testsupport::RunProgram(c.program, c.args, dir_.path());
    EXPECT_EQ(result.exit_code, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(result.std_out.rfind(c.expected_start, 0), 0u) << result.std_out;
    EXPECT_EQ(result.std_err, "");
    EXPECT_EQ(Snapshot(), before);
  }
}

// Started by another name (as the package installs them, dda-convert and dda-roomgate), the
// programs name themselves so in their usage, version and usage-error lines.
TEST_F(CheckE2eTest, TheProgramsNameThemselvesAsTheyWereStarted) {
  // The copies go into a directory of their own, so they do not mix with the data directory.
  testsupport::TempDir bin;
  struct Case {
    const char* program;
    const char* name;
    const char* usual;
  };
  for (const Case& c : {Case{CONVERT_BINARY, "dda-convert", "convert"},
                        Case{ROOMGATE_BINARY, "dda-roomgate", "roomgate"}}) {
    SCOPED_TRACE(c.name);
    // The extension of the built program is kept, because Windows needs its .exe to start the
    // copy.
    const fs::path copy =
        fs::path(bin.path()) / (std::string(c.name) + fs::path(c.program).extension().string());
    fs::copy_file(c.program, copy);
    const std::string started = copy.string();
    const std::string name = c.name;
    const testsupport::ProgramResult help =
        testsupport::RunProgram(started, {"--help"}, dir_.path());
    // The name must be followed by a line end, as for roomgate, or by a blank, as in "dda-convert
    // [2]". A test for the bare prefix would also accept a longer name.
    EXPECT_TRUE(help.std_out.starts_with("Usage: " + name + "\n") ||
                help.std_out.starts_with("Usage: " + name + " "))
        << help.std_out;
    // Further usage lines are indented by seven columns, the width of "Usage: ", and must not show
    // the usual name either.
    EXPECT_EQ(help.std_out.find("       " + std::string(c.usual) + " "), std::string::npos);
    const testsupport::ProgramResult version =
        testsupport::RunProgram(started, {"--version"}, dir_.path());
    EXPECT_EQ(version.std_out.rfind(name + " 1.", 0), 0u) << version.std_out;
    const testsupport::ProgramResult wrong = testsupport::RunProgram(started, {"-x"}, dir_.path());
    // The name appears twice in this line, as the speaker and in the advice, and both must follow
    // the name the program was started by.
    EXPECT_EQ(wrong.std_err, name + ": unknown option -x; try " + name + " --help\n");
  }
}

#ifdef _WIN32
// On Windows every text a user reads in a file ends its lines with CR LF: the help, the reports and
// a run's console, redirected.
TEST_F(CheckE2eTest, RedirectedTextHasWindowsLineEnds) {
  PutData();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--check"}, {"--check", "--json"}, {"2"}, {"-x"}}) {
    SCOPED_TRACE(args[0]);
    const testsupport::ProgramResult result = Convert(args);
    // Without any output there would be no line ends to judge, so an empty result must fail here.
    // Either stream will do, as the usage error of -x goes to standard error.
    EXPECT_FALSE(result.std_out.empty() && result.std_err.empty());
    EXPECT_TRUE(result.crlf_lines);
  }
  const testsupport::ProgramResult room =
      testsupport::RunProgram(ROOMGATE_BINARY, {"--help"}, dir_.path());
  EXPECT_TRUE(room.crlf_lines);
}
#endif

#ifndef _WIN32
// An answer or a report lost on the way (a full disk) is an error, not a success: exit code 1 and
// a line on the console.
TEST_F(CheckE2eTest, OutputThatCannotBeWrittenEndsWithOne) {
  PutData();
  const std::map<std::string, std::string> before = Snapshot();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"--version"},
                                               {"--check"},
                                               {"--check", "--json"},
                                               {"--verify"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // Writing to /dev/full fails as on a full disk. The shell takes the word after the script as
    // $0, here the program, and the rest as "$@". With exec the program replaces the shell, so the
    // exit code is its own. Standard error is not redirected, so the message can still be read.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", CONVERT_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    const testsupport::ProgramResult result =
        testsupport::RunProgram("/bin/sh", shell, dir_.path());
    EXPECT_EQ(result.exit_code, 1);
    // The message is searched for and not compared with the whole stream, so other lines may stand
    // beside it.
    EXPECT_NE(result.std_err.find("convert: cannot write on standard output\n"), std::string::npos)
        << result.std_err;
    EXPECT_EQ(Snapshot(), before);
  }
}
#endif

// The check acts out both runs in turn. The three live clients would become 3 new DDA files, and
// the two orders then find their files among them: 0 new, 2 merges. Had the second run been judged
// against the disk as it is, with no DDA files yet, both orders would count as skipped.
TEST_F(CheckE2eTest, CheckReportsWhatTheRunsWouldDoAndWritesNothing) {
  PutData();
  const std::map<std::string, std::string> before = Snapshot();
  const testsupport::ProgramResult result = Convert({"--check"});
  EXPECT_EQ(result.exit_code, 0) << result.std_out;
  EXPECT_EQ(result.std_err, "");
  EXPECT_EQ(Snapshot(), before);
  // Per form, in 80 columns (standard output is no terminal): line and table, then records, live,
  // deleted, fields, memo file, translation, mapped, key, new DDA files, merges, skipped, state.
  EXPECT_NE(result.std_out.find(
                "  line 1  table CLIENTS.DBF\n"
                "      records 4, live 3, deleted 1, fields 3, memo file CLIENTS.DBT,\n"
                "      translation section 1, mapped 2, key 1, new DDA 3, merges 0, skipped 0,\n"
                "      state converted\n"),
            std::string::npos)
      << result.std_out;
  EXPECT_NE(result.std_out.find(
                "  line 1  table ORDERS.DBF\n"
                "      records 2, live 2, deleted 0, fields 2, memo file -,\n"
                "      translation ORDERS.TNT, mapped 2, key 1, new DDA 0, merges 2, skipped 0,\n"
                "      state converted\n"),
            std::string::npos)
      << result.std_out;
  for (std::size_t start = 0, end; start < result.std_out.size(); start = end + 1) {
    end = result.std_out.find('\n', start);
    const std::string line = result.std_out.substr(start, end - start);
    // The limit of 80 columns is tested on the lines of the forms alone, which are known by these
    // two beginnings.
    if (line.starts_with("  line ") || line.starts_with("      ")) {
      EXPECT_LE(line.size(), 80U) << line;
    }
  }
  EXPECT_NE(result.std_out.find("Problems: 0 errors, 0 warnings\n"), std::string::npos);

  // The same facts are looked for in the JSON report, which Convert has by then also held against
  // the schema.
  const testsupport::ProgramResult json = Convert({"--check", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.std_out.rfind("{\"command\":\"check\",", 0), 0u) << json.std_out;
  EXPECT_NE(json.std_out.find("\"table\":\"CLIENTS.DBF\",\"state\":\"converted\",\"refusal\":\"\","
                              "\"records\":4,\"records_in_file\":4,\"live\":3,\"deleted\":1"),
            std::string::npos)
      << json.std_out;
  EXPECT_NE(json.std_out.find("\"errors\":0,\"warnings\":0"), std::string::npos);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CheckE2eTest, CheckNamesEveryProblemWithItsCause) {
  // The flag `error` says two things: the kind the problem must be reported as, and the exit code,
  // 1 for an error and 0 for a mere warning. The cause is searched for as a piece of the report,
  // so its numbers and its singular or plural count too.
  struct Case {
    const char* name;
    std::function<void(CheckE2eTest&)> change;
    bool error;
    const char* cause;
  };
  const Case cases[] = {
      {"forms list missing", [](CheckE2eTest& t) { fs::remove(t.Path("Common.lst")); }, true,
       "the forms list Common.lst is missing"},
      {"listed table missing",
       [](CheckE2eTest& t) {
         // The sound line for CLIENTS.DBF stays first, so that the added line is the one to blame.
         // Other cases that write Common.lst do the same.
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1"),
                                        CommonListLine("GHOST.DBF", "1", "1")}));
       },
       true, "the listed table is missing"},
      {"listed table empty",
       [](CheckE2eTest& t) {
         t.Put("EMPTY.DBF", "");
         t.Put("DATA.LST", CrLfLines({DataListLine("ORDERS.TNT", "EMPTY.DBF")}));
       },
       true, "the listed table is empty (0 bytes)"},
      {"version byte refused",
       [](CheckE2eTest& t) {
         testsupport::DbfBuilder table(0x30);
         table.Field('C', "CLIENT", 6).Record({"C001"});
         t.Put("ORDERS.DBF", table.Build());
       },
       true, "the table is refused: version byte 0x30"},
      {"record length refused",
       [](CheckE2eTest& t) {
         // RecordLength puts a length into the header that the fields do not add up to.
         testsupport::DbfBuilder table;
         table.Field('C', "CLIENT", 6).Record({"C001"}).RecordLength(0);
         t.Put("ORDERS.DBF", table.Build());
       },
       true, "the table is refused: record length 0"},
      {"table cut short",
       [](CheckE2eTest& t) {
         // A record takes 17 bytes: the deletion mark, 6 for CLIENT and 10 for ITEM. Cutting the
         // file 20 bytes after the header leaves the first record whole and 3 bytes of the second,
         // so 1 of 2 is held.
         testsupport::DbfBuilder table;
         table.Field('C', "CLIENT", 6).Field('C', "ITEM", 10);
         table.Record({"C001", "A"}).Record({"C004", "B"});
         t.Put("ORDERS.DBF", table.TruncateTo(table.HeaderLengthValue() + 20u).Build());
       },
       true, "it holds 1 of the 2 records announced; 1 record is lost"},
      {"forms-list line too short",
       [](CheckE2eTest& t) {
         // The name stands alone, with no blank after it, so it does not count as a name.
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1"), "CLIENTS"}));
       },
       true, "the line is too short to name a table (a name from column 1, then a blank)"},
      {"forms-list line indented",
       [](CheckE2eTest& t) {
         // One leading blank turns a sound line into a comment, which is a warning and not an
         // error, as the run passes over it.
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1"),
                                        " " + CommonListLine("CLIENTS.DBF", "1", "1")}));
       },
       false, "the line begins with a blank: the run takes it for a comment"},
      {"memo file missing", [](CheckE2eTest& t) { fs::remove(t.Path("CLIENTS.DBT")); }, true,
       "the memo file CLIENTS.DBT is missing; 1 record with memo text would be skipped"},
      {"translation table missing", [](CheckE2eTest& t) { fs::remove(t.Path("ORDERS.TNT")); }, true,
       "the translation table ORDERS.TNT is missing"},
      {"section missing",
       [](CheckE2eTest& t) {
         // The line now points to section 7, while both lines of Common.tbl belong to section 1.
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "7", "1")}));
       },
       true, "Common.tbl has no line of section 7"},
      {"DDA directory missing", [](CheckE2eTest& t) { fs::remove(t.Path("DDA")); }, true,
       "the DDA directory is missing"},
      {"DDA directory not writable", [](CheckE2eTest& t) { t.MakeImmutable("DDA"); }, true,
       "the DDA directory is not writable"},
      {"data directory not writable", [](CheckE2eTest& t) { t.MakeImmutable(""); }, true,
       "the data directory is not writable"},
      {"listed table not openable",
       [](CheckE2eTest& t) {
         // A directory under the table's name exists but cannot be opened as a file. The table
         // must go first, as the two cannot share the name.
         fs::remove(t.Path("ORDERS.DBF"));
         fs::create_directory(t.Path("ORDERS.DBF"));
       },
       true, "the listed table cannot be opened for reading"},
      // The 7 files of the data take 7 blocks of 4,096 bytes; the runs need 6 more at their peak.
      {"too little room", [](CheckE2eTest& t) { t.PutDataOnASmallDisk(8 * 4096); }, true,
       "the conversion needs about 24,576 bytes, 4,096 are free"},
      {"more room than roomgate asks for", [](CheckE2eTest& t) { t.PutManyKeys(620); }, false,
       " bytes: roomgate's 2,500,000 bytes are too little to go by"},
      {"translation lines ignored",
       [](CheckE2eTest& t) {
         // The first line stays sound and keeps the key, so the two faulty lines cause this
         // warning and not the one about a missing key. The number 20000 and the word "six" are
         // both refused as targets.
         t.Put("ORDERS.TNT",
               CrLfLines({TranslationLine('1', "1", "5", "X"), TranslationLine('1', "2", "20000"),
                          TranslationLine('1', "2", "six")}));
       },
       false, "2 lines of ORDERS.TNT (lines 2 and 3) map nothing"},
      {"no key marked",
       [](CheckE2eTest& t) { t.Put("ORDERS.TNT", CrLfLines({TranslationLine('1', "2", "6")})); },
       false, "no line of ORDERS.TNT is marked as the key"},
      {"DDA.LST present", [](CheckE2eTest& t) { t.Put("DDA.LST", "OLD\r\n"); }, false,
       "DDA.LST is already there, with 1 entry"},
      {"keys sharing 30 characters",
       [](CheckE2eTest& t) {
         // The 26 letters and the digits 0123 make exactly 30 characters, and the keys differ only
         // after them, in "-one" and "-two". The field is 40 wide, so the table itself holds both
         // in full.
         testsupport::DbfBuilder table;
         table.Field('C', "KEY", 40)
             .Record({"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123-one"})
             .Record({"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123-two"});
         t.Put("LONG.DBF", table.Build());
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1"),
                                        CommonListLine("LONG.DBF", "1", "1")}));
       },
       false, "1 key differs from another key but shares its first 30 characters"},
      {"empty keys",
       [](CheckE2eTest& t) {
         // The record has a name but a blank ID, so it is a record with data that lacks a key, not
         // an empty one.
         testsupport::DbfBuilder table;
         table.Field('C', "ID", 6).Field('C', "NAME", 10).Record({"", "Nobody"});
         t.Put("NOKEY.DBF", table.Build());
         t.Put("Common.lst", CrLfLines({CommonListLine("CLIENTS.DBF", "1", "1"),
                                        CommonListLine("NOKEY.DBF", "1", "1")}));
       },
       false, "1 record has an empty key (record 1): each gets a DDA file of its own"},
      {"memo text cut",
       [](CheckE2eTest& t) {
         testsupport::DbtBuilder memo;
         // This text is 170 characters over the limit of 16,830, and the next one meets it
         // exactly. A count of 1 in the warning shows that the limit itself still passes.
         const std::string block = std::to_string(memo.AddText(std::string(17000, 'm')));
         // A text of exactly the limit loses nothing.
         const std::string whole = std::to_string(memo.AddText(std::string(16830, 'w')));
         testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
         // The fields have the order of PutData, so the lines of Common.tbl still map NAME and
         // NOTE.
         table.Field('C', "ID", 6).Field('C', "NAME", 20).Field('M', "NOTE", 10);
         table.Record({"C001", "Smith", block}).Record({"C002", "Jones", whole});
         t.Put("CLIENTS.DBF", table.Build());
         t.Put("CLIENTS.DBT", memo.Build());
       },
       false, "1 memo text is longer than 16,830 characters"},
      {"data-mode key without DDA file",
       [](CheckE2eTest& t) {
         // C001 has a client and merges. No client has the key C999, so that one record is the one
         // skipped.
         t.PutOrders({{"C001", "WIDGET"}, {"C999", "NUT"}});
       },
       false, "1 record has a key without a DDA file: skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries are removed but the directory stays, since its path is shared by all the cases.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    PutData();
    c.change(*this);
    // Where the system cannot provide the mount or the flag, the case is named in the output and
    // passed over, while the others still run. The reason must be cleared, or each later case
    // would be passed over as well.
    if (!unavailable_.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << unavailable_ << "\n";
      unavailable_.clear();
      small_disk_.reset();
      continue;
    }
    // The snapshot is taken after the damage is done, so it is the check alone that must leave the
    // directory as it was.
    const std::map<std::string, std::string> before = Snapshot();
    const testsupport::ProgramResult result = Convert({"--check"});
    EXPECT_EQ(result.exit_code, c.error ? 1 : 0) << result.std_out;
    const std::size_t at = result.std_out.find(c.cause);
    // This is an ASSERT because the searches below start from the position found. It ends the
    // whole test, the remaining cases included.
    ASSERT_NE(at, std::string::npos) << result.std_out;
    // The problem's block begins with its kind, then where, then the cause and what to do.
    const std::size_t error_at = result.std_out.rfind("\n  error    ", at);
    const std::size_t warning_at = result.std_out.rfind("\n  warning  ", at);
    // The report lists several problems, so the kind is read from the nearest heading above the
    // cause. With an error heading at 100, a warning heading at 300 and the cause at 350, the
    // cause belongs to the warning.
    const bool is_error =
        error_at != std::string::npos && (warning_at == std::string::npos || error_at > warning_at);
    EXPECT_EQ(is_error, c.error) << result.std_out;
    EXPECT_NE(result.std_out.find("           to do: ", at), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
    // Both must go before the next round. Its loop could not remove an immutable file or
    // directory, and with the small disk still mounted the next case would run on it.
    immutable_.reset();
    small_disk_.reset();
  }
}

// A table shorter than its header says is one problem: the records it lacks are not unreadable
// ones as well.
TEST_F(CheckE2eTest, ACutShortTableIsOneProblem) {
  // The file ends 20 bytes after the header, with records of 17 bytes, so the second record is cut
  // off. It must be reported as part of the short table and not a second time as a record that
  // cannot be read.
  PutData();
  testsupport::DbfBuilder table;
  table.Field('C', "CLIENT", 6).Field('C', "ITEM", 10);
  table.Record({"C001", "A"}).Record({"C004", "B"});
  Put("ORDERS.DBF", table.TruncateTo(table.HeaderLengthValue() + 20u).Build());
  const testsupport::ProgramResult result = Convert({"--check", "--json"});
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    // The search goes on one character past the last hit and counts until nothing more is found.
    for (std::size_t at = result.std_out.find(text); at != std::string::npos;
         at = result.std_out.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("\"kind\":\"table-cut-short\""), 1U) << result.std_out;
  EXPECT_EQ(count("\"kind\":\"records-unreadable\""), 0U) << result.std_out;
}

TEST_F(CheckE2eTest, TheRoomNeededCountsWhatTheRunsEraseAndReplace) {
  // Every file of the fixture's runs fits one block of 4,096 bytes: 3 DDA files, DDA.LST and
  // SL.CNT, and the largest once more for a merge's temporary copy (convert merges ORDERS.DBF).
  struct Case {
    const char* name;
    std::function<void(CheckE2eTest&)> change;
    const char* needed;
  };
  // The first case needs 6 blocks, 24,576 bytes. With no merge the temporary copy falls away: 5
  // blocks, 20,480. An old DDA.LST of 8,192 bytes gives back its 2 blocks: 16,384. An old DDA file
  // of 12,288 bytes that gets replaced gives back 3 more: 4,096.
  const Case cases[] = {
      {"nothing there before", [](CheckE2eTest&) {}, "\"needed\":24576,"},
      {"no merge, no temporary copy",
       [](CheckE2eTest& t) {
         t.PutOrders({{"C999", "NUT"}});
       },
       "\"needed\":20480,"},
      {"an old DDA.LST is erased first",
       [](CheckE2eTest& t) { t.Put("DDA.LST", std::string(8192, 'x')); }, "\"needed\":16384,"},
      {"an old DDA file is replaced",
       [](CheckE2eTest& t) {
         t.Put("DDA.LST", std::string(8192, 'x'));
         t.Put("DDA/00010000.DDA", std::string(12288, 'x'));
       },
       "\"needed\":4096,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    PutData();
    c.change(*this);
    const testsupport::ProgramResult result = Convert({"--check", "--json"});
    EXPECT_EQ(result.exit_code, 0) << result.std_out;
    // The brace before the number and the comma after it tie the match to the whole figure in the
    // "room" object, so a longer number that begins the same way does not pass.
    EXPECT_NE(result.std_out.find(std::string("\"room\":{") + c.needed), std::string::npos)
        << result.std_out;
  }
}

// A second spelling of SL.CNT that cannot be erased is the counter convert 2 then reads: the check
// meets the runtime error the run would meet.
TEST_F(CheckE2eTest, CheckMeetsACounterThatCannotBeErased) {
  PutData();
  // SL.CNT and sl.cnt must be two files here. Where case is not told apart, the second Put would
  // overwrite the first.
  if (!testsupport::TellsCaseApart(dir_.path())) {
    GTEST_SKIP() << "the file system does not tell case apart";
  }
  Put("SL.CNT", " 1.0000000000E+04");
  // The word cannot be read as a number, and that is what runtime error 106 reports.
  Put("sl.cnt", "twelve");
  // The object keeps the file immutable for as long as it lives, so it must last through the
  // check. As a local it goes before the fixture removes the directory.
  const testsupport::ImmutableFile kept(Path("sl.cnt"));
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
  const std::map<std::string, std::string> before = Snapshot();
  const testsupport::ProgramResult result = Convert({"--check"});
  // The check ends with its own code for an error found. The 106 is only named in the report as
  // what the run would end with.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.std_out.find("the runs would end the program with exit code 106: Runtime error "
                                "106 at "),
            std::string::npos)
      << result.std_out;
  EXPECT_EQ(Snapshot(), before);
}

// A mistyped option starts no run: one line naming it, exit code 2, no file read or written.
TEST_F(CheckE2eTest, AUsageErrorEndsWithTwoAndTouchesNothing) {
  PutData();
  // The list and the counter look like the output of an earlier run. If a mistyped option started
  // a run after all, these files would change and the snapshot would tell.
  Put("DDA.LST", "C001                                    DDA\\00010000.DDA\r\n");
  Put("SL.CNT", " 1.0000000000E+04");
  const std::map<std::string, std::string> before = Snapshot();
  // Order does not help a wrong option: it is refused after a valid "2" and even after --help. The
  // other rows are known options in combinations that are not accepted, such as --json alone or
  // --check with a run number.
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {CONVERT_BINARY, {"--frobnicate"}, "convert: unknown option --frobnicate"},
      {CONVERT_BINARY, {"2", "--frobnicate"}, "convert: unknown option --frobnicate"},
      {CONVERT_BINARY, {"-x"}, "convert: unknown option -x"},
      {CONVERT_BINARY, {"-V"}, "convert: unknown option -V"},
      {CONVERT_BINARY, {"-?"}, "convert: unknown option -?"},
      {CONVERT_BINARY, {"/help"}, "convert: unknown option /help"},
      {CONVERT_BINARY, {"/check"}, "convert: unknown option /check"},
      {CONVERT_BINARY, {"-"}, "convert: unknown option -"},
      {CONVERT_BINARY, {"--help", "--frobnicate"}, "convert: unknown option --frobnicate"},
      {CONVERT_BINARY, {"--json"}, "convert: --json goes with --check or --verify"},
      {CONVERT_BINARY, {"2", "--json"}, "convert: --json goes with --check or --verify"},
      {CONVERT_BINARY, {"--check", "--frobnicate"}, "convert: unknown option --frobnicate"},
      {CONVERT_BINARY, {"--check", "2"}, "convert: --check covers both runs; it takes no 2"},
      {CONVERT_BINARY, {"--verify", "--check"}, "convert: --check and --verify do not go together"},
      {ROOMGATE_BINARY, {"--frobnicate"}, "roomgate: unknown option --frobnicate"},
      {ROOMGATE_BINARY, {"-x"}, "roomgate: unknown option -x"},
      {ROOMGATE_BINARY, {"/check"}, "roomgate: unknown option /check"},
  };
  for (const auto& c : cases) {
    // The stem drops an extension such as .exe, which the programs leave out of their messages.
    const std::string program = fs::path(c.program).stem().string();
    SCOPED_TRACE(program + " " + c.args[0]);
    const testsupport::ProgramResult result =
        testsupport::RunProgram(c.program, c.args, dir_.path());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.std_out, "");
    // The whole of standard error is compared, so the one line with its advice must be all there
    // is.
    EXPECT_EQ(result.std_err, std::string(c.line) + "; try " + program + " --help\n");
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(CheckE2eTest, VerifyComparesTheDiskWithTheRunsActedOut) {
  PutData();
  ASSERT_EQ(Convert({"2"}).exit_code, 0);
  // With "2" the comparison stops after the first run, so it has to come before convert merges the
  // orders and changes the DDA files.
  const testsupport::ProgramResult after_common = Convert({"--verify", "2"});
  EXPECT_EQ(after_common.exit_code, 0) << after_common.std_out;
  // The five files are the three DDA files, DDA.LST and SL.CNT. The second run merges into files
  // that exist and adds none, so the number stays the same below.
  EXPECT_NE(after_common.std_out.find("5 of 5 files match; 0 differ."), std::string::npos)
      << after_common.std_out;
  ASSERT_EQ(Convert({}).exit_code, 0);
  // This state is the starting point of each case below, and it also shows that --verify writes
  // nothing.
  const std::map<std::string, std::string> converted = Snapshot();
  const testsupport::ProgramResult clean = Convert({"--verify"});
  EXPECT_EQ(clean.exit_code, 0) << clean.std_out;
  EXPECT_NE(clean.std_out.find("5 of 5 files match; 0 differ."), std::string::npos);
  EXPECT_EQ(Snapshot(), converted);

  struct Case {
    const char* name;
    std::function<void(CheckE2eTest&)> change;
    const char* row;  // key, name, line, difference, expected, found
  };
  const Case cases[] = {
      {"hand edit",
       [](CheckE2eTest& t) {
         // This is the file as converted, except for the last line. The line break inside the memo
         // text stands as the bytes 0x14 and 0x13.
         t.Put("DDA/00010000.DDA",
               "C001\r\n1 Smith\r\n2 first\x14\x13second\r\n5 C001\r\n6 HAMMER\r\n");
       },
       "  C001  DDA\\00010000.DDA     5  other text  6 WIDGET  6 HAMMER\n"},
      {"deleted file", [](CheckE2eTest& t) { fs::remove(t.Path("DDA/00010001.DDA")); },
       "  C002  DDA\\00010001.DDA     -  missing file\n"},
      {"table changed after the run",
       [](CheckE2eTest& t) {
         // The DDA files are untouched here and the table has moved on. The runs are acted out on
         // the tables as they are now, so SCREW is the expected text and BOLT the one found.
         t.PutOrders({{"C001", "WIDGET"}, {"C004", "SCREW"}});
       },
       "  C004  DDA\\00010002.DDA     4  other text  6 SCREW   6 BOLT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing all the files back undoes the case before, whether it changed a file or deleted one.
    // The directories are still there, so their marks are skipped.
    for (const auto& [name, bytes] : converted) {
      if (bytes != "<dir>") Put(name, bytes);
    }
    c.change(*this);
    const std::map<std::string, std::string> before = Snapshot();
    const testsupport::ProgramResult result = Convert({"--verify"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.std_out.find("4 of 5 files match; 1 differ."), std::string::npos)
        << result.std_out;
    EXPECT_NE(result.std_out.find(c.row), std::string::npos) << result.std_out;
    EXPECT_EQ(Snapshot(), before);
  }
  // The directory is still as the last case left it, with the changed ORDERS.DBF, so one file
  // differs here too.
  const testsupport::ProgramResult json = Convert({"--verify", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_NE(json.std_out.find("\"verified\":false,\"files\":5,\"matching\":4,\"differing\":1"),
            std::string::npos)
      << json.std_out;
}

// A conversion that failed is not proven by a re-run that fails the same way: the records the runs
// could not convert fail the proof, the skips the runs always make are warnings.
TEST_F(CheckE2eTest, VerifyFailsRecordsThatWereNotConverted) {
  // A failure prints the text that was sought before the whole report.
  const auto expect_in = [](const testsupport::ProgramResult& result, const char* text) {
    EXPECT_NE(result.std_out.find(text), std::string::npos) << text << "\n" << result.std_out;
  };
  // Nothing to verify.
  testsupport::ProgramResult result = Convert({"--verify"});
  EXPECT_EQ(result.exit_code, 1);
  expect_in(result,
            "the forms list Common.lst is missing: convert 2 converts nothing, there is "
            "nothing to verify");
  expect_in(result, "Not verified: 2 errors above.");

  PutData();
  // C009 has no client, so its record is skipped, and C003 is a deleted record. The runs would do
  // the same each time, so both are warnings and the proof still holds.
  PutOrders({{"C001", "WIDGET"}, {"C009", "NUT"}});
  ASSERT_EQ(Convert({"2"}).exit_code, 0);
  ASSERT_EQ(Convert({}).exit_code, 0);
  result = Convert({"--verify"});
  EXPECT_EQ(result.exit_code, 0) << result.std_out;
  expect_in(result,
            "Records: 0 errors, 2 warnings\n"
            "  warning  convert 2, Common.lst line 1: CLIENTS.DBF\n"
            "           cause: 1 deleted record: deleted records are never converted\n"
            "  warning  convert, DATA.LST line 1: ORDERS.DBF\n"
            "           cause: 1 record skipped: no DDA file for the key\n");
  expect_in(result,
            "Verified: every file matches, and every record was converted or skipped as "
            "the runs always skip it.\n");

  // Without the DDA directory every record of convert 2 fails, the same way again when acted out.
  fs::remove_all(Path("DDA"));
  fs::remove(Path("DDA.LST"));
  fs::remove(Path("SL.CNT"));
  ASSERT_EQ(Convert({"2"}).exit_code, 0);
  const std::map<std::string, std::string> before = Snapshot();
  result = Convert({"--verify", "2"});
  EXPECT_EQ(result.exit_code, 1);
  // The three DDA files drop out of the five, and the two files left match, because the acted-out
  // run fails in the same way. The failure must therefore come from the records, not from the
  // comparison of files.
  expect_in(result, "2 of 2 files match; 0 differ.");
  // The records named are the live ones: 1, 2 and 4. Record 3 is deleted and belongs to the
  // warnings.
  expect_in(result,
            "  error    convert 2, Common.lst line 1: CLIENTS.DBF\n"
            "           cause: 3 records not converted (records 1, 2 and 4): DDA file "
            "cannot be opened, created or replaced\n"
            "           to do: convert --check tells the cause and what to do; then run "
            "convert 2 and convert again\n");
  expect_in(result,
            "no DDA file is listed, by the runs or on the disk: there is nothing to verify");
  expect_in(result, "Not verified: 2 errors above.");
  EXPECT_EQ(Snapshot(), before);
  result = Convert({"--verify", "2", "--json"});
  EXPECT_EQ(result.exit_code, 1);
  expect_in(result, "\"verified\":false,\"files\":2,\"matching\":2,\"differing\":0");
  expect_in(result, "\"errors\":2,\"warnings\":1,");
}

// A merge whose rename the disk refuses leaves the old DDA file: the acted-out run is refused the
// same, so the files match, and the record fails the proof.
TEST_F(CheckE2eTest, VerifyFailsAMergeTheDiskRefused) {
  PutData();
  ASSERT_EQ(Convert({"2"}).exit_code, 0);
  // The flag is set between the two runs: convert 2 has to create the file first, and convert must
  // then fail to replace it. It must still be set during --verify, or the acted-out merge would
  // succeed and the file would differ.
  const testsupport::ImmutableFile kept(Path("DDA/00010000.DDA"));
  if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
  const testsupport::ProgramResult run = Convert({});
  ASSERT_EQ(run.exit_code, 0);
  // The test makes sense only if the merge was really refused, which the run tells on standard
  // error while still ending with 0.
  ASSERT_NE(run.std_err.find("***DDA\\00010000.DDA - Error ***"), std::string::npos) << run.std_err;
  const testsupport::ProgramResult result = Convert({"--verify"});
  EXPECT_EQ(result.exit_code, 1);
  // All files match and the exit code is still 1, since the order for C001 never reached its DDA
  // file. The order for C004 goes into another file and is not among the failures.
  EXPECT_NE(result.std_out.find("5 of 5 files match; 0 differ."), std::string::npos)
      << result.std_out;
  EXPECT_NE(result.std_out.find("  error    convert, DATA.LST line 1: ORDERS.DBF\n"
                                "           cause: 1 record not converted (record 1): DDA file "
                                "cannot be opened, created or replaced\n"),
            std::string::npos)
      << result.std_out;
  EXPECT_NE(result.std_out.find("Not verified: 1 error above."), std::string::npos)
      << result.std_out;
}

// A key that holds a Ctrl-Z ends no reading of DDA.LST: the entries after it are checked and
// counted, as the run reads them.
TEST_F(CheckE2eTest, AKeyWithACtrlZIsAnEntryLikeAnyOther) {
  PutData();
  testsupport::DbfBuilder clients;
  // The hyphen ends the escape in the second key. Without it the B would be read as a further hex
  // digit, and the byte 0x1A would be lost. The three characters just fill the field.
  clients.Field('C', "ID", 3)
      .Field('C', "NAME", 20)
      .Record({"A", "Ann"})
      .Record({"\x1a-B", "Bob"})
      .Record({"C", "Cy"});
  Put("CLIENTS.DBF", clients.Build());
  const testsupport::ProgramResult run = Convert({"2"});
  ASSERT_EQ(run.exit_code, 0);
  // This makes sure that the byte really got into the list. Read gives empty text for a missing
  // file, so it also fails if the run wrote no list of this name.
  ASSERT_NE(Read("DDA.lst").find('\x1a'), std::string::npos) << run.std_err;
  EXPECT_EQ(Convert({"--verify", "2"}).exit_code, 0);
  const testsupport::ProgramResult check = Convert({"--check"});
  // The old DOS convention ends a text file at Ctrl-Z. A reader that kept to it would stop inside
  // the second entry and never come to the third, so the count would fall short of 3.
  EXPECT_NE(check.std_out.find("DDA.LST is already there, with 3 entries"), std::string::npos)
      << check.std_out;
  // This is the file of the second key, the one that holds the Ctrl-Z. That it is reported missing
  // shows that its entry was read and looked up. The row is searched for from the file name on,
  // which leaves the key's column out of the comparison.
  fs::remove(Path("DDA/00010001.DDA"));
  const testsupport::ProgramResult result = Convert({"--verify", "2"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.std_out.find("4 of 5 files match; 1 differ."), std::string::npos)
      << result.std_out;
  EXPECT_NE(result.std_out.find("DDA\\00010001.DDA     -  missing file\n"), std::string::npos)
      << result.std_out;
}

}  // namespace
