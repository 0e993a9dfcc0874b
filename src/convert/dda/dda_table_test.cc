/*
 * Runs FindDdaFile and RegisterDdaFile against a table in a fake file system and checks the name
 * found, the bytes left in the table, the console text and the run status. A test seeds the table
 * through record.fake where it needs one, puts the key in a field and passes the record's env,
 * state and index to the calls. A lookup leaves its answer in state.DdaFileName, which the next
 * lookup overwrites. Faults must be set before the call that is to meet them. The index lives as
 * long as its record, so the table-driven tests take a new record per case, while the index tests
 * make several calls on one.
 */
#include "convert/dda/dda_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "testing/dda_record.h"

namespace convert {
namespace {

using testsupport::FakeEnv;

// The messages and one Remove below spell the name "DDA.LST"; the tests count on the fake taking
// both spellings for one file.
constexpr char kTable[] = "DDA.lst";

// Scans the fake's log of operations for the table's name, whatever the kind of operation, so an
// attempt to open or create it counts as well.
bool TableWasTouched(const FakeEnv& fake) {
  for (const FakeEnv::Operation& op : fake.Operations()) {
    if (op.name == kTable) return true;
  }
  return false;
}

TEST(FindDdaFile, MatchesOnTheFirst30CharactersOfTheKey) {
  // 1 + 39 + 300 = 340 characters, more than the 255 a table line is read to. The first 255 still
  // hold 215 characters of name, so the cut to 64 is what decides the result.
  const std::string long_line = "K" + std::string(39, ' ') + std::string(300, 'n') + "\r\n";
  struct Case {
    const char* name;
    std::string table;
    std::string key;
    bool found;
    std::string dda_file;
  };
  // Trailing blanks of the value go before the cut to 30, not after it: "K    " becomes "K" and
  // matches, but 29 characters, a blank and an X are cut to 30 with the blank kept, while the
  // table's key was trimmed to 29. An entry without a name is still found and gives an empty name;
  // only a key without an entry gives "*.DDA". The literals are split after \x1A because a hex
  // escape takes every hex digit that follows, so a B would become part of it.
  const Case cases[] = {
      {"keys equal in 30 characters", TableEntry("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "DDA\\1.DDA"),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 and more", true, "DDA\\1.DDA"},
      {"a blank as 30th character never matches",
       TableEntry("ABCDEFGHIJKLMNOPQRSTUVWXYZ012", "DDA\\1.DDA"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012 X",
       false, "*.DDA"},
      {"trailing blanks of the value do not count", TableEntry("K", "DDA\\1.DDA"), "K    ", true,
       "DDA\\1.DDA"},
      {"leading blanks count", TableEntry("K", "DDA\\1.DDA"), "  K", false, "*.DDA"},
      {"leading blanks match an entry that has them", TableEntry("  K", "DDA\\1.DDA"), "  K", true,
       "DDA\\1.DDA"},
      {"case matters", TableEntry("k", "DDA\\1.DDA"), "K", false, "*.DDA"},
      {"the first of two entries wins",
       TableEntry("K", "DDA\\1.DDA") + TableEntry("K", "DDA\\2.DDA"), "K", true, "DDA\\1.DDA"},
      {"an entry of 40 characters has no name", "K" + std::string(39, ' ') + "\r\n", "K", true, ""},
      {"an entry of the key alone has no name", "K\r\n", "K", true, ""},
      {"a long entry's name is cut to 64", long_line, "K", true, std::string(64, 'n')},
      {"the rest of a long entry is no entry", long_line + TableEntry("L", "DDA\\L.DDA"), "L", true,
       "DDA\\L.DDA"},
      {"lines end at CR, LF or CR LF",
       "A" + std::string(39, ' ') + "a\r" + "B" + std::string(39, ' ') + "b\n" +
           TableEntry("C", "c"),
       "B", true, "b"},
      {"a Ctrl-Z inside an entry is content",
       TableEntry("A\x1A"
                  "B",
                  "DDA\\1.DDA"),
       "A\x1A"
       "B",
       true, "DDA\\1.DDA"},
      {"a trailing run of Ctrl-Z ends the table",
       "K" + std::string(39, ' ') + "DDA\\1.DDA\x1A\x1A\x1A", "K", true, "DDA\\1.DDA"},
      {"a Ctrl-Z followed by text ends nothing",
       "K" + std::string(39, ' ') +
           "DDA\\1.DDA\x1A"
           "x",
       "K", true,
       "DDA\\1.DDA\x1A"
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case: its index has read nothing yet, so the lookup has to read this
    // case's table.
    DdaTestRecord record;
    record.fake.WriteFile(kTable, c.table);
    record.SetField(1, c.key);
    EXPECT_EQ(FindDdaFile(record.env, record.state, record.index, 1), c.found);
    EXPECT_EQ(record.state.DdaFileName.view(), c.dda_file);
    // Expected for the keys that are not found too: a key without an entry is an ordinary result,
    // not a failure.
    EXPECT_EQ(record.state.RunStatus, dda_status::kOk);
  }
}

// Only field 1 holds a key that the table has, so the lookup can succeed only by taking field 1.
TEST(FindDdaFile, KeyField0LooksUpField1) {
  DdaTestRecord record;
  record.fake.WriteFile(kTable, TableEntry("K", "DDA\\1.DDA"));
  record.SetField(1, "K");
  record.SetField(2, "other");
  EXPECT_TRUE(FindDdaFile(record.env, record.state, record.index, 0));
}

// Three blanks trim to an empty key, which is answered with "*.DDA" before any file operation.
// Hence the table is not even created, unlike in the next test, where a real key is looked up.
TEST(FindDdaFile, EmptyKeyDoesNotTouchTheTable) {
  DdaTestRecord record;
  record.SetField(1, "   ");
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.state.DdaFileName.view(), "*.DDA");
  EXPECT_FALSE(TableWasTouched(record.fake));
  EXPECT_FALSE(record.fake.Exists(kTable));
}

TEST(FindDdaFile, CreatesAMissingTableEmpty) {
  DdaTestRecord record;
  record.SetField(1, "K");
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.fake.ReadFile(kTable), "");
  EXPECT_EQ(record.state.RunStatus, dda_status::kOk);
  EXPECT_EQ(record.fake.ConsoleText(), "");
}

// The table does not exist and its name is read-only, so the creation itself fails. That is
// reported and sets kFailure, but the call returns and the program goes on.
TEST(FindDdaFile, ReportsATableThatCannotBeCreated) {
  DdaTestRecord record;
  record.fake.SetReadOnly(kTable);
  record.SetField(1, "K");
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.fake.ConsoleText(), "Error creating table: DDA.LST\n");
  EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
  EXPECT_FALSE(record.fake.Exists(kTable));
}

// The table exists and only opening it fails. The message is the one for a failed creation, yet
// the entries must survive: creating the table anew in answer to the failed open would empty it.
TEST(FindDdaFile, LeavesATableThatCannotBeOpenedAsItIs) {
  DdaTestRecord record;
  record.fake.WriteFile(kTable, TableEntry("K", "DDA\\1.DDA"));
  record.fault.FailKind(testsupport::FaultEnv::OpKind::kOpenForReading, 1,
                        platform::IoError::kAccessDenied, false);
  record.SetField(1, "K");
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.fake.ConsoleText(), "Error creating table: DDA.LST\n");
  EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
  EXPECT_EQ(record.fake.ReadFile(kTable), TableEntry("K", "DDA\\1.DDA"));
}

TEST(FindDdaFileDeathTest, AReadErrorOfTheTableIsFatal) {
  DdaTestRecord record;
  record.fake.WriteFile(kTable, TableEntry("K", "DDA\\1.DDA"));
  record.fault.FailKind(testsupport::FaultEnv::OpKind::kReadAt, 1, platform::IoError::kReadFault,
                        true);
  record.SetField(1, "K");
  // EXPECT_EXIT runs the lookup in a child process, because the fatal path does not return; it
  // checks the exit code, and the text on standard error.
  EXPECT_EXIT(FindDdaFile(record.env, record.state, record.index, 1),
              ::testing::ExitedWithCode(100), "Runtime error 100 at ");
}

TEST(RegisterDdaFile, WritesTheEntryLine) {
  struct Case {
    const char* name;
    std::string key;
    std::string dda_file;
    std::string line;
  };
  // The name starts in column 41 whatever the key's length: 16 + 24 blanks + 16 = 56 characters,
  // and a key cut from 32 to 30 is followed by 10 blanks. A name is written with at most 40
  // characters, though reading accepts 64. With no name the padding is trimmed off as well,
  // leaving the key alone.
  const Case cases[] = {
      {"16-character key and name: 56 characters", "KEY0000000000016", "DDA\\00010000.DDA",
       "KEY0000000000016" + std::string(24, ' ') + "DDA\\00010000.DDA"},
      {"an empty key: 40 blanks first", "", "DDA\\00010000.DDA",
       std::string(40, ' ') + "DDA\\00010000.DDA"},
      {"a key cut to 30", std::string(29, 'k') + "xyz", "N",
       std::string(29, 'k') + "x" + std::string(10, ' ') + "N"},
      {"a name cut to 40", "K", std::string(40, 'n') + "cut",
       "K" + std::string(39, ' ') + std::string(40, 'n')},
      {"trailing blanks removed", "K  ", "", "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdaTestRecord record;
    RegisterDdaFile(record.env, record.state, record.index, c.key, c.dda_file);
    EXPECT_EQ(record.fake.ReadFile(kTable), c.line + "\r\n");
    EXPECT_EQ(record.state.RunStatus, dda_status::kOk);
  }
}

TEST(RegisterDdaFile, CutsOnlyATrailingRunOfCtrlZ) {
  struct Case {
    const char* name;
    std::string table;
    std::string kept;
  };
  // A run of Ctrl-Z ends the table only at its physical end. Left in place before an appended
  // entry it would turn into content and the new key would begin with it, so it has to be cut; a
  // Ctrl-Z with text after it already is content and must stay.
  const Case cases[] = {
      {"a trailing run", TableEntry("A", "a") + "\x1A\x1A\x1A", TableEntry("A", "a")},
      {"a Ctrl-Z inside an entry", TableEntry("A\x1A", "a"), TableEntry("A\x1A", "a")},
      {"a Ctrl-Z with text after it",
       TableEntry("A", "a") + "\x1A"
                              "x\r\n",
       TableEntry("A", "a") + "\x1A"
                              "x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdaTestRecord record;
    record.fake.WriteFile(kTable, c.table);
    // No lookup comes first, so the call itself has to find out where the table's content ends.
    RegisterDdaFile(record.env, record.state, record.index, "B", "b");
    EXPECT_EQ(record.fake.ReadFile(kTable), c.kept + TableEntry("B", "b"));
  }
}

TEST(RegisterDdaFile, ReportsATableThatCannotBeOpenedForAppending) {
  DdaTestRecord record;
  record.fake.WriteFile(kTable, TableEntry("A", "a"));
  record.fake.SetReadOnly(kTable);
  RegisterDdaFile(record.env, record.state, record.index, "B", "b");
  EXPECT_EQ(record.fake.ConsoleText(), "Error updating table: DDA.LST\n");
  EXPECT_EQ(record.state.RunStatus, dda_status::kFailure);
  EXPECT_EQ(record.fake.ReadFile(kTable), TableEntry("A", "a"));
}

// Looks up "B" in a table that holds the entry of "A"; gives the table the lookup opened.
std::unique_ptr<platform::ReadableFile> LookUpBBesideA(DdaTestRecord& record) {
  record.fake.WriteFile(kTable, TableEntry("A", "a"));
  record.SetField(1, "B");
  std::unique_ptr<platform::ReadableFile> table;
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1, &table));
  // EXPECT rather than ASSERT, since the ASSERT macros work only in functions that return void.
  EXPECT_NE(table, nullptr);
  return table;
}

TEST(RegisterDdaFile, TakesOverTheTableOfTheLookupWhileItShowsWhatTheIndexHolds) {
  DdaTestRecord record;
  std::unique_ptr<platform::ReadableFile> table = LookUpBBesideA(record);
  // Counted after the lookup, so that its own open is left out and any further one shows up as a
  // difference.
  const int opens = record.fake.OpenCount(kTable);
  RegisterDdaFile(record.env, record.state, record.index, "B", "b", std::move(table));
  EXPECT_EQ(record.fake.OpenCount(kTable), opens);
  EXPECT_EQ(record.fake.ReadFile(kTable), TableEntry("A", "a") + TableEntry("B", "b"));
}

TEST(RegisterDdaFile, OpensTheTableAgainWhenItChangedAfterTheLookup) {
  DdaTestRecord record;
  std::unique_ptr<platform::ReadableFile> table = LookUpBBesideA(record);
  // Replaces the table between lookup and registration, so the handed-over file no longer shows
  // what the index holds. The expected result needs the new content's end: the two Ctrl-Z are cut
  // and B follows C.
  record.fake.WriteFile(kTable, TableEntry("C", "c") + "\x1A\x1A");
  RegisterDdaFile(record.env, record.state, record.index, "B", "b", std::move(table));
  EXPECT_EQ(record.fake.ReadFile(kTable), TableEntry("C", "c") + TableEntry("B", "b"));
  for (const char* key : {"A", "B", "C"}) {
    SCOPED_TRACE(key);
    record.SetField(1, key);
    // A was in the replaced table only, so it must be gone from the index; B was just registered
    // and C came with the new table.
    EXPECT_EQ(FindDdaFile(record.env, record.state, record.index, 1), *key != 'A');
  }
}

// Looks `key` up as field 1 of a fresh record on the same files.
bool FoundByAFreshIndex(DdaTestRecord& record, std::string_view key) {
  // Having read nothing, this index must take its answer from the table as it stands. Field 1 and
  // the state's DdaFileName are changed for the caller too.
  DdaTableIndex fresh;
  record.SetField(1, key);
  return FindDdaFile(record.env, record.state, fresh, 1);
}

TEST(DdaTableIndex, KeepsInStepWithTheEntriesOfTheRunWithoutOpeningTheTableAgain) {
  DdaTestRecord record;
  record.SetField(1, "K0");
  FindDdaFile(record.env, record.state, record.index, 1);
  RegisterDdaFile(record.env, record.state, record.index, "K0", "DDA\\K0.DDA");
  // Taken once the table exists and has its first entry; from here on the index must follow the
  // run's own appends without another read or open.
  const int reads = record.fake.ReadCount(kTable);
  const int opens = record.fake.OpenCount(kTable);
  for (int i = 1; i < 50; ++i) {
    const std::string key = "K" + std::to_string(i);
    record.SetField(1, key);
    ASSERT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
    RegisterDdaFile(record.env, record.state, record.index, key, "DDA\\" + key + ".DDA");
  }
  // A second entry for K7 goes into the table, but the first must go on winning, so the loop below
  // still expects DDA\K7.DDA.
  RegisterDdaFile(record.env, record.state, record.index, "K7", "DDA\\second.DDA");
  EXPECT_EQ(record.fake.ReadCount(kTable), reads);
  EXPECT_EQ(record.fake.OpenCount(kTable), opens);
  for (int i = 0; i < 50; ++i) {
    record.SetField(1, "K" + std::to_string(i));
    ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1));
    EXPECT_EQ(record.state.DdaFileName.view(), "DDA\\K" + std::to_string(i) + ".DDA");
  }
}

TEST(DdaTableIndex, FindsEveryEntryOfATableOfManyKeysAndNamesOfEveryLength) {
  // Enough entries for the index's text to take several blocks.
  DdaTestRecord record;
  // Pads the number with k to 1 + i % 30 characters: 7 gives "7kkkkkkk". The max keeps resize from
  // cutting digits off, as it would for 30, whose target length is 1. Keys stay distinct because
  // their digits differ.
  const auto key_of = [](int i) {
    std::string key = std::to_string(i);
    key.resize(std::max(key.size(), static_cast<std::size_t>(1 + i % 30)), 'k');
    return key;
  };
  // At most 4 + 4 + 49 = 57 characters, below the bound of 64, so names come back uncut. An entry
  // takes about 50 bytes with its key, some 200,000 in all against blocks of 65,536.
  const auto name_of = [](int i) {
    return "DDA\\" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'n');
  };
  std::string table;
  for (int i = 0; i < 4000; ++i) table += TableEntry(key_of(i), name_of(i));
  // The repeated key 7 stands at the very end, so that the lookup of 7 shows the first entry
  // winning across the whole table.
  record.fake.WriteFile(kTable, table + TableEntry(key_of(7), "DDA\\second.DDA"));
  for (int i = 0; i < 4000; ++i) {
    record.SetField(1, key_of(i));
    ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1)) << key_of(i);
    EXPECT_EQ(record.state.DdaFileName.view(), name_of(i));
  }
  record.SetField(1, "no such key");
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
}

TEST(DdaTableIndex, SeesATableChangedBehindItsBack) {
  DdaTestRecord record;
  record.fake.WriteFile(kTable, TableEntry("K", "DDA\\1.DDA"));
  record.SetField(1, "K");
  ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1));

  // The same size, another name.
  record.fake.WriteFile(kTable, TableEntry("K", "DDA\\2.DDA"));
  // The size is unchanged, so only the modification stamp can tell the index to read again.
  ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.state.DdaFileName.view(), "DDA\\2.DDA");

  // Erased, as common mode does at its start, under the other spelling.
  ASSERT_TRUE(record.env.Remove("DDA.LST").ok());
  // The lookup must drop the entry it held for the removed table, and it creates the table anew,
  // empty.
  EXPECT_FALSE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.fake.ReadFile(kTable), "");
  RegisterDdaFile(record.env, record.state, record.index, "K", "DDA\\3.DDA");
  ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1));
  EXPECT_EQ(record.state.DdaFileName.view(), "DDA\\3.DDA");
}

TEST(DdaTableIndex, AgreesWithTheTableWhenAnEntryContinuesALastLineWithoutLineEnd) {
  DdaTestRecord record;
  // The last line has no CR LF, so what is appended may run on from it. The test fixes no
  // particular outcome; it demands that the kept index answers as one read afresh from the table
  // does.
  record.fake.WriteFile(kTable, "A" + std::string(39, ' ') + "a");
  record.SetField(1, "A");
  ASSERT_TRUE(FindDdaFile(record.env, record.state, record.index, 1));
  RegisterDdaFile(record.env, record.state, record.index, "B", "b");
  for (const char* key : {"A", "B"}) {
    SCOPED_TRACE(key);
    const bool fresh = FoundByAFreshIndex(record, key);
    // Copied, because the next lookup overwrites DdaFileName. That lookup uses the key which
    // FoundByAFreshIndex left in field 1.
    const std::string fresh_name = record.state.DdaFileName.str();
    EXPECT_EQ(FindDdaFile(record.env, record.state, record.index, 1), fresh);
    EXPECT_EQ(record.state.DdaFileName.view(), fresh_name);
  }
}

}  // namespace
}  // namespace convert
