/*
 * Builds DBF tables with DbfBuilder, loads their records through TableFixture and compares the
 * lines of the store with the values that the record bytes should give. A table has to be put
 * before Open, and Open has to succeed before Next, which loads the following live record. Lines
 * keep their text from one record to the next, so a test with several records also shows whether
 * anything of the record before is left. RecordLength and RawRecord set the record size and bytes
 * directly, for records that do not match their fields.
 */
#include "convert/table/field_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/linestore/line_store.h"
#include "convert/table/field_layout.h"
#include "convert/table/record_fetch.h"
#include "testing/dbf_builder.h"
#include "testing/table_fixture.h"

namespace convert {
namespace {

using testsupport::DbfBuilder;
using Values = std::vector<std::string>;

TEST(LoadRecordValues, WritesEachFieldIntoItsLine) {
  TableFixture f;
  f.PutTable(DbfBuilder()
                 .Field('C', "NAME", 10)
                 .Field('N', "SUM", 8, 2)
                 .Field('D', "DAY", 8)
                 .Field('L', "PAID", 1)
                 .Record({"Ann Lee", "12.50", "19900131", "T"})
                 .Record({"", "42", "", "F"})
                 .Record({" lead", "", "19891224", ""})
                 .Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  // Only trailing blanks go, so 12.50 in a field of width 8 keeps the three blanks in front.
  EXPECT_EQ(f.Values(), (Values{"Ann Lee", "   12.50", "19900131", "T"}));
  // Empty values leave nothing of the record before.
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  EXPECT_EQ(f.Values(), (Values{"", "      42", "", "F"}));
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  EXPECT_EQ(f.Values(), (Values{" lead", "", "19891224", ""}));
  EXPECT_EQ(f.Line(5), "");  // the lines past FieldCount are not touched
  EXPECT_EQ(f.Next(), values_status::kNotLoaded);
  // The fetch that finds no further record leaves RecordNo one past the last: 3 + 1.
  EXPECT_EQ(f.state.RecordNo, 4u);
}

TEST(LoadRecordValues, TurnsControlCodesIntoBlanks) {
  // Codes up to 15 become blanks, while 16, 26 and 31 stay. The literals holding a code 0 give
  // their length, because the string would otherwise end at that code.
  const struct {
    std::string bytes;  // of a field of width 6
    std::string value;
  } cases[] = {
      {std::string("AB\0\0  ", 6), "AB"},
      {"A\tB   ", "A B"},
      {"A\fB\x0f  ", "A B"},
      {"\x1a\x1f\x10   ", "\x1a\x1f\x10"},
      {std::string("\0\x01\x0e\x0f  ", 6), ""},
      {"    42", "    42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TableFixture f;
    // The blank in front is the deletion mark of a live record.
    f.PutTable(DbfBuilder().Field('C', "F", 6).RawRecord(" " + c.bytes).Build());
    ASSERT_EQ(f.Open(), layout_status::kReady);
    ASSERT_EQ(f.Next(), values_status::kLoaded);
    // In the first case the two blanks are trimmed, then the two zeros become blanks, and
    // LoadRecordValues trims those as well.
    EXPECT_EQ(f.Line(1), c.value);
  }
}

TEST(ExtractFieldValue, TrimsBeforeTurningControlCodesIntoBlanks) {
  TableFixture f;
  f.PutTable(DbfBuilder().Field('C', "F", 4).RawRecord(" A\f  ").Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  f.state.RecordNo = 1;
  // ExtractFieldValue fetches nothing itself, so the record has to be in the BlockBuffer first.
  FetchNextRecord(f.state);
  FieldValueBuffer buffer;
  // The code 12 stops the trim after two bytes and becomes a blank only afterwards, so that blank
  // stays at the end.
  EXPECT_EQ(ExtractFieldValue(f.env, f.state, 1, buffer), "A ");
  EXPECT_EQ(f.state.RunStatus, values_status::kLoaded);
  // The table has one field, so 0 and 2 lie just outside the range on either side.
  for (const std::int16_t field_no : std::initializer_list<std::int16_t>{0, 2, -1}) {
    SCOPED_TRACE(field_no);
    EXPECT_EQ(ExtractFieldValue(f.env, f.state, field_no, buffer), "");
    EXPECT_EQ(f.state.RunStatus, values_status::kFieldOutOfRange);
  }
}

TEST(LoadRecordValues, FieldsOfWidthZeroAreEmptyAndWidth255IsWhole) {
  const std::string full(255, 'w');
  TableFixture f;
  f.PutTable(DbfBuilder()
                 .Field('C', "NONE", 0)
                 .Field('M', "NOMEMO", 0)
                 .Field('C', "FULL", 255)
                 .Record({"", "", full})
                 .Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  EXPECT_EQ(f.Values(), (Values{"", "", full}));
  // A field of type M and width 0 does not count as a memo, so the memo file is not opened.
  EXPECT_EQ(f.env.OpenCount(kMemoName), 0);
}

TEST(LoadRecordValues, BytesPastTheRecordCountAsBlanks) {
  // The header says 8 bytes a record although the fields want 11: field 2 is cut after two
  // bytes, and the next record's bytes do not join it.
  TableFixture f;
  // A takes bytes 1 to 5 after the deletion mark, so B starts at 6 and keeps 8 - 6 = 2 bytes.
  f.PutTable(DbfBuilder()
                 .Field('C', "A", 5)
                 .Field('C', "B", 5)
                 .RecordLength(8)
                 .RawRecord(" AAAAABB")
                 .RawRecord(" CCCCCDD")
                 .Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  EXPECT_EQ(f.Values(), (Values{"AAAAA", "BB"}));
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  EXPECT_EQ(f.Values(), (Values{"CCCCC", "DD"}));
}

TEST(LoadRecordValues, FieldsStartingPastTheRecordAreEmpty) {
  DbfBuilder table;
  for (int i = 1; i <= 799; ++i) table.Field('C', "F", 255);
  // The 600 bytes are 1 + 255 + 255 + 89. Field 3 starts at 511 and gets the last 89; field 4
  // would start at 766, so fields 4 to 799 have no bytes.
  table.RecordLength(600).RawRecord(" " + std::string(255, 'a') + std::string(255, 'b') +
                                    std::string(89, 'c'));
  TableFixture f;
  f.PutTable(table.Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  const Values values = f.Values();
  ASSERT_EQ(values.size(), 799u);
  EXPECT_EQ(values[2], std::string(89, 'c'));
  EXPECT_EQ(std::count(values.begin() + 3, values.end(), ""), 796);
}

TEST(LoadRecordValues, GrowsALineForALongValue) {
  TableFixture f;
  f.PutTable(DbfBuilder().Field('C', "F", 40).Record({std::string(40, 'x')}).Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  GotoLine(f.form().Lines, 1);
  EXPECT_EQ(f.form().Lines.CurrentDocument.CurrentLine->Capacity, 53);  // a 54-byte buffer
  EXPECT_EQ(f.Line(1), std::string(40, 'x'));
}

TEST(LoadRecordValues, LineThatCannotGrowStopsTheRecord) {
  TableFixture f;
  f.PutTable(DbfBuilder()
                 .Field('C', "A", 3)
                 .Field('C', "B", 40)
                 .Field('C', "C", 3)
                 .Record({"old", "short", "old"})
                 .Record({"new", std::string(40, 'x'), "new"})
                 .Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), values_status::kLoaded);
  platform::MemoryBudget& budget = f.form().Budget;
  // Leaves too little for the 54-byte buffer that a value of 40 characters needs; the first record
  // is already stored.
  ASSERT_TRUE(budget.TryCharge(budget.LargestFreeBlock() - (54 + 4096)));
  EXPECT_EQ(f.Next(), values_status::kNotLoaded);
  // A is written before the failure, B keeps its old text because a refused line is left
  // unchanged, and C is not reached.
  EXPECT_EQ(f.Values(), (Values{"new", "short", "old"}));
}

TEST(LoadRecordValues, ReadsSeventyThousandRecordsAtTheirPositions) {
  constexpr std::uint32_t kRecords = 70'000;
  DbfBuilder table;
  table.Field('N', "NO", 7).Field('C', "TEXT", 192);  // 200 bytes a record
  for (std::uint32_t n = 1; n <= kRecords; ++n) {
    table.Record({std::to_string(n), "record " + std::to_string(n)}, n % 1000 == 0);
  }
  TableFixture f;
  f.PutTable(table.Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.state.RecordCount, kRecords);
  const int reads_before = f.env.ReadCount(kTableName);
  std::uint32_t live = 0;
  while (f.state.RecordNo < f.state.RecordCount) {
    // Deleted records are skipped inside a fetch. Record 70,000 is deleted too, so the fetch after
    // 69,999 finds nothing live and the loop ends without counting it.
    if (f.Next() != values_status::kLoaded) continue;
    ++live;
    const std::string number = std::to_string(f.state.RecordNo);
    ASSERT_EQ(f.Line(1), std::string(7 - number.size(), ' ') + number);
    ASSERT_EQ(f.Line(2), "record " + number);
  }
  EXPECT_EQ(live, kRecords - 70);
  // One read for each record, the deleted ones included.
  EXPECT_EQ(f.env.ReadCount(kTableName) - reads_before, static_cast<int>(kRecords));
  // Records numbered past 16 bits, and record 20,973 and later starting past byte 4,194,304.
  for (std::uint32_t n : {20'973u, 32'767u, 32'768u, 65'535u, 65'536u}) {
    SCOPED_TRACE(n);
    // These numbers lie behind the loop's last position, and none is a multiple of 1000, so each
    // record is live.
    ASSERT_EQ(f.LoadRecord(n), values_status::kLoaded);
    EXPECT_EQ(f.Line(2), "record " + std::to_string(n));
  }
}

}  // namespace
}  // namespace convert
