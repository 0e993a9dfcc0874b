/*
 * Builds small tables in memory, runs the header probe and the layout reader on them, and checks
 * the run state, the field entries, the file reads and the budget. Most tests go through the
 * fixture's Open, which probes with OpenDataTable before ReadFieldLayout, so block 0 is read
 * twice. Tests that must change something between the two steps, such as the free memory or the
 * file itself, call them one by one. TableOfFields gives each field a type and width computed from
 * its number, so the expected entries can be worked out again while checking.
 */
#include "convert/table/field_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/dbf_builder.h"
#include "testing/fault_env.h"
#include "testing/table_fixture.h"

namespace convert {
namespace {

using testsupport::DbfBuilder;

// Field i of TableOfFields: the type letters C, N, D, L in turn, widths 1 to 7 in turn.
char TypeOf(int i) { return "CNDL"[(i - 1) % 4]; }
// Widths repeat after 7 fields and types after 4, so the same pair returns only after 28 fields
// and an entry taken from a neighbouring descriptor is noticed.
std::uint8_t WidthOf(int i) { return static_cast<std::uint8_t>((i - 1) % 7 + 1); }

DbfBuilder TableOfFields(int count) {
  DbfBuilder table;
  for (int i = 1; i <= count; ++i) table.Field(TypeOf(i), "F" + std::to_string(i), WidthOf(i));
  return table;
}

TEST(ResetReader, ZeroesTheFirstHalfOfTheBlockBuffer) {
  TableFixture f;
  EXPECT_TRUE(ResetReader(f.state));
  const std::vector<std::uint8_t>& buffer = f.form().BlockBuffer;
  // The fixture's buffer does not start out as zeros, as the next check shows for the upper half,
  // so the zeros counted here come from ResetReader.
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 16384, 0), 16384);
  EXPECT_EQ(std::count(buffer.begin() + 16384, buffer.end(), 0xA5), 16384);
}

TEST(OpenDataTable, TakesTheHeaderAndClosesTheTable) {
  TableFixture f;
  f.PutTable(DbfBuilder().Field('C', "NAME", 10).Field('N', "SUM", 8).Record({"a", "1"}).Build());
  EXPECT_TRUE(OpenDataTable(f.env, f.state));
  EXPECT_EQ(f.state.RecordCount, 1u);
  // 32 bytes of header, 2 x 32 of descriptors and 1 more byte make 97; (97 - 33) div 32 gives the
  // 2 fields back.
  EXPECT_EQ(f.state.HeaderLength, 97);
  // One byte for the deletion flag, then widths 10 and 8.
  EXPECT_EQ(f.state.RecordLength, 19);
  EXPECT_EQ(f.state.FieldCount, 2);
  // The probe reads block 0 once and nothing of the records.
  EXPECT_EQ(f.ReadOffsets(kTableName), std::vector<std::uint64_t>{0});
  // The probe's file handle is its own; only ReadFieldLayout leaves one in the form.
  EXPECT_EQ(f.form().TableFile, nullptr);
  EXPECT_EQ(f.env.ConsoleText(), "");
}

TEST(OpenDataTable, MissingTableIsReportedWithAPause) {
  TableFixture f;
  f.env.SetTerminal(true);
  EXPECT_FALSE(OpenDataTable(f.env, f.state));
  EXPECT_EQ(f.env.ConsoleText(), "FORM.DBF File not found.\n");
  EXPECT_EQ(f.env.Sleeps(), std::vector<int>{2000});
}

TEST(OpenDataTable, EmptyTableHasNoRecordsAndIsRefusedByTheLayout) {
  TableFixture f;
  f.PutTable("");
  EXPECT_EQ(f.Open(), layout_status::kRefused);
  EXPECT_EQ(f.state.RecordCount, 0u);
  // No byte is delivered, so the header reads as zeros and (0 - 33) / 32, cut toward zero, is -1.
  // The probe accepts this because it tests nothing; the layout refuses it.
  EXPECT_EQ(f.state.FieldCount, -1);
  EXPECT_EQ(f.form().TableFile, nullptr);
}

TEST(ReadFieldLayout, AcceptsOnlyTheTwoVersionBytes) {
  const struct {
    std::uint8_t version;
    RunStatus status;
  } cases[] = {{0x03, layout_status::kReady},   {0x83, layout_status::kReady},
               {0x8B, layout_status::kRefused}, {0xF5, layout_status::kRefused},
               {0x30, layout_status::kRefused}, {0x00, layout_status::kRefused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    TableFixture f;
    f.PutTable(DbfBuilder(c.version).Field('C', "NAME", 5).Build());
    EXPECT_EQ(f.Open(), c.status);
    // The table stays open for the record loop only when the layout is ready; a refusal must close
    // it.
    EXPECT_EQ(f.form().TableFile != nullptr, c.status == layout_status::kReady);
  }
}

TEST(ReadFieldLayout, FieldCountComesFromTheHeaderLength) {
  const struct {
    const char* name;
    int fields;
    int header_length;  // 0: as the fields give it
    std::int16_t field_count;
    RunStatus status;
  } cases[] = {
      {"64 holds no field", 1, 64, 0, layout_status::kRefused},
      {"65 holds one", 1, 0, 1, layout_status::kReady},
      {"97 holds two", 2, 0, 2, layout_status::kReady},
      {"799 fields", 799, 0, 799, layout_status::kReady},
      {"800 fields", 800, 0, 800, layout_status::kRefused},
      {"above 32767 counts as negative", 1, 40000, -799, layout_status::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbfBuilder table = TableOfFields(c.fields);
    // Changes only the length stated in the header, so the count is seen to come from there and
    // not from the descriptors in the file. As a signed number 40000 is -25536, and (-25536 - 33)
    // / 32 gives -799.
    if (c.header_length != 0) table.HeaderLength(static_cast<std::uint16_t>(c.header_length));
    TableFixture f;
    f.PutTable(table.Build());
    EXPECT_EQ(f.Open(), c.status);
    // The count is checked for refused tables too, since the header fields are set before they are
    // tested.
    EXPECT_EQ(f.state.FieldCount, c.field_count);
    if (c.status == layout_status::kReady) {
      // One more than the fields, for the unused entry 0.
      EXPECT_EQ(f.form().FieldTable.size(), static_cast<std::size_t>(c.fields) + 1);
    }
  }
}

TEST(ReadFieldLayout, ReadsDescriptorBlocksOneByOneAsNeeded) {
  const struct {
    int fields;
    std::vector<std::uint64_t> offsets;  // of the layout's own reads
  } cases[] = {{3, {0}}, {4, {0, 128}}, {7, {0, 128}}, {8, {0, 128, 256}}};
  // Block 0 has room for 3 descriptors behind the header and each later block for 4. So field 4
  // brings in the block at 128, field 7 still lies in it, and field 8 needs the one at 256.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    TableFixture f;
    f.PutTable(TableOfFields(c.fields).Build());
    ASSERT_EQ(f.Open(), layout_status::kReady);
    std::vector<std::uint64_t> offsets = f.ReadOffsets(kTableName);
    offsets.erase(offsets.begin());  // OpenDataTable's read of block 0
    EXPECT_EQ(offsets, c.offsets);
    // Adds up the widths independently of the reader, beginning at 1 because byte 0 of a record is
    // the deletion flag.
    std::uint32_t start = 1;
    for (int i = 1; i <= c.fields; ++i) {
      const FieldInfo& field = f.form().FieldTable[static_cast<std::size_t>(i)];
      EXPECT_EQ(field.Type, TypeOf(i)) << i;
      EXPECT_EQ(field.Width, WidthOf(i)) << i;
      EXPECT_EQ(field.Start, start) << i;
      start += field.Width;
    }
  }
}

TEST(ReadFieldLayout, StartsAddUpTheWidthsWithoutWrapping) {
  TableFixture f;
  DbfBuilder table;
  // The fourth field has width 0, so the fifth must start at the same byte, 20.
  table.Field('C', "A", 10).Field('N', "B", 8).Field('L', "C", 1).Field('C', "D", 0);
  for (int i = 5; i <= 799; ++i) table.Field('C', "F", 255);
  f.PutTable(table.Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  const std::vector<FieldInfo>& fields = f.form().FieldTable;
  EXPECT_EQ(fields[1].Start, 1u);
  EXPECT_EQ(fields[2].Start, 11u);
  EXPECT_EQ(fields[3].Start, 19u);
  EXPECT_EQ(fields[4].Start, 20u);
  EXPECT_EQ(fields[5].Start, 20u);
  // 20 + 794 x 255 = 202,490, which a 16-bit start could not hold.
  EXPECT_EQ(fields[799].Start, 20u + 794u * 255u);  // far above 65,535
}

TEST(ReadFieldLayout, RefusesRecordLengthsTheBufferCannotServe) {
  const struct {
    std::uint16_t record_length;
    RunStatus status;
  } cases[] = {{0, layout_status::kRefused},
               {1, layout_status::kReady},
               {32641, layout_status::kReady},
               {32642, layout_status::kRefused},
               {65535, layout_status::kRefused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record_length);
    TableFixture f;
    // Only the stated record length changes. A length of 1 is accepted beside a field of width 5,
    // because the test looks at the range and not at the sum of the widths.
    f.PutTable(DbfBuilder().Field('C', "NAME", 5).RecordLength(c.record_length).Build());
    EXPECT_EQ(f.Open(), c.status);
  }
}

TEST(ReadFieldLayout, RefusesDescriptorsTheFileDoesNotHoldWhole) {
  const struct {
    const char* name;
    int fields;
    std::size_t size;
    RunStatus status;
  } cases[] = {
      {"8 fields, last block holds descriptor 8", 8, 32 + 8 * 32, layout_status::kReady},
      {"8 fields, descriptor 8 cut", 8, 32 + 8 * 32 - 1, layout_status::kRefused},
      {"4 fields, block 1 holds descriptor 4", 4, 160, layout_status::kReady},
      {"4 fields, descriptor 4 cut", 4, 159, layout_status::kRefused},
      {"4 fields, block 1 missing", 4, 128, layout_status::kRefused},
      {"3 fields in a short block 0 read as zeros", 3, 100, layout_status::kReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture f;
    // The file is cut at the last descriptor needed. Descriptor 8 fills bytes 256 to 287, so 288
    // bytes hold it and 287 do not; descriptor 4 fills 128 to 159 in the same way. Block 0 follows
    // another rule: what it lacks reads as zeros and is not refused.
    f.PutTable(TableOfFields(c.fields).TruncateTo(c.size).Build());
    EXPECT_EQ(f.Open(), c.status);
    EXPECT_EQ(f.form().TableFile != nullptr, c.status == layout_status::kReady);
  }
  TableFixture f;
  f.PutTable(TableOfFields(3).TruncateTo(100).Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  // Descriptor 3 begins at byte 96, and its type letter would be byte 107 of the file, past the
  // cut at 100.
  EXPECT_EQ(f.form().FieldTable[3].Type, '\0');  // bytes 96 .. 99 only
  EXPECT_EQ(f.form().FieldTable[3].Width, 0);
}

TEST(ReadFieldLayout, UnreadableBlocksAreRefused) {
  // The reads: OpenDataTable's block 0, then the layout's blocks 0 and 1.
  for (int failing_read : {2, 3}) {
    SCOPED_TRACE(failing_read);
    TableFixture f;
    testsupport::FaultEnv faults(f.env);
    // Sends the fixture's reads through the failing environment, while the table itself is still
    // put into f.env.
    f.reader_env = &faults;
    f.PutTable(TableOfFields(5).Build());
    // Read 1 belongs to the probe, so 2 is the layout's block 0 and 3 its block 1, which 5 fields
    // need.
    faults.FailKind(testsupport::FaultEnv::OpKind::kReadAt, failing_read,
                    platform::IoError::kReadFault, false);
    EXPECT_EQ(f.Open(), layout_status::kRefused);
    EXPECT_EQ(f.form().TableFile, nullptr);
  }
  TableFixture f;
  testsupport::FaultEnv faults(f.env);
  f.PutTable(TableOfFields(5).Build());
  faults.FailKind(testsupport::FaultEnv::OpKind::kReadAt, 1, platform::IoError::kReadFault, false);
  // A failed read of block 0 gives false without a console message, unlike a table that does not
  // open.
  EXPECT_FALSE(OpenDataTable(faults, f.state));
  EXPECT_EQ(f.env.ConsoleText(), "");
}

TEST(ReadFieldLayout, StopsWhenMemoryForTheNextFieldIsShort) {
  const struct {
    std::size_t free_beyond_reserve;  // before the first FieldInfo
    std::size_t entries;              // FieldTable entries made, entry 0 included
  } cases[] = {{2 * sizeof(FieldInfo), 4}, {2 * sizeof(FieldInfo) - 1, 3}, {0, 2}};
  // The free bytes are tested before each charge, and exactly 10,000 still pass. Starting two
  // entries above the reserve, fields 1, 2 and 3 get in and field 4 stops, which makes 4 entries
  // with entry 0. One byte less stops at field 3; a start at the reserve itself still admits field
  // 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_beyond_reserve);
    TableFixture f;
    f.PutTable(TableOfFields(5).Build());
    ASSERT_TRUE(OpenDataTable(f.env, f.state));
    platform::MemoryBudget& budget = f.form().Budget;
    // Uses up the budget after the probe, so that only the layout meets the shortage.
    ASSERT_TRUE(budget.TryCharge(budget.LargestFreeBlock() - 10000 - c.free_beyond_reserve));
    ReadFieldLayout(f.env, f.state);
    EXPECT_EQ(f.state.RunStatus, layout_status::kNoMemory);
    EXPECT_EQ(f.form().FieldTable.size(), c.entries);
    EXPECT_NE(f.form().TableFile, nullptr);  // the driver closes it
  }
}

TEST(ReadFieldLayout, ReadOnlyTableIsReadAllTheSame) {
  TableFixture f;
  f.PutTable(DbfBuilder().Field('C', "NAME", 5).Record({"Ann"}).Build());
  f.env.SetReadOnly(kTableName);
  ASSERT_EQ(f.Open(), layout_status::kReady);
  // Goes on to the first record, so the handle left open by the layout is seen to serve the record
  // loop as well.
  EXPECT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Line(1), "Ann");
}

TEST(ReadFieldLayout, TableGoneSinceTheProbeIsNotOpenable) {
  TableFixture f;
  f.PutTable(DbfBuilder().Field('C', "NAME", 5).Build());
  ASSERT_TRUE(OpenDataTable(f.env, f.state));
  // Possible between the two steps because the probe keeps no handle; the layout must open the
  // table by name again and can find it gone.
  ASSERT_TRUE(f.env.Remove(kTableName).ok());
  ReadFieldLayout(f.env, f.state);
  EXPECT_EQ(f.state.RunStatus, layout_status::kNotOpenable);
  EXPECT_EQ(f.form().TableFile, nullptr);
}

TEST(FinishDataTable, ClosesTheTableAndGivesTheFieldMemoryBack) {
  TableFixture f;
  f.PutTable(TableOfFields(9).Build());
  ASSERT_TRUE(OpenDataTable(f.env, f.state));
  // Measured after the probe and before the layout, so the difference is the field entries alone.
  const std::size_t used = f.form().Budget.Used();
  ReadFieldLayout(f.env, f.state);
  ASSERT_EQ(f.state.RunStatus, layout_status::kReady);
  // Nine charges for nine fields: entry 0 is made without one.
  EXPECT_EQ(f.form().Budget.Used(), used + 9 * sizeof(FieldInfo));
  // A value other than 0, so that the reset by FinishDataTable can be seen; the layout had already
  // left 0.
  f.state.RunStatus = 5;
  FinishDataTable(f.state);
  EXPECT_EQ(f.state.RunStatus, 0);
  EXPECT_EQ(f.form().TableFile, nullptr);
  EXPECT_TRUE(f.form().FieldTable.empty());
  EXPECT_EQ(f.form().Budget.Used(), used);
}

}  // namespace
}  // namespace convert
