/*
 * Checks which bytes of the table are read for a record, and where RecordNo, RecordOffset and
 * RunStatus stand afterwards. Some tests set RecordNo and call FetchNextRecord directly, others go
 * through the fixture's LoadRecord and Next and also look at the converted line. A wrapper around
 * the table file logs the reads, and it goes in after the layout is read so that the log holds the
 * record fetches alone. Positions beyond 4 GiB are tested with a file whose bytes are computed on
 * demand.
 */
#include "convert/table/record_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "testing/dbf_builder.h"
#include "testing/fault_env.h"
#include "testing/table_fixture.h"

namespace convert {
namespace {

using testsupport::DbfBuilder;

// One ReadAt call with the size asked for, which at the end of the file can be more than the size
// delivered. The defaulted comparison lets EXPECT_EQ compare whole vectors of reads.
struct Read {
  std::uint64_t offset;
  std::size_t size;
  bool operator==(const Read&) const = default;
};

// Records the offset and size of every ReadAt on the files it opens.
class ReadRecordingFile : public platform::ReadableFile {
 public:
  // Takes over the wrapped file but only borrows the vector, which must stay in place as long as
  // reads are made.
  ReadRecordingFile(std::unique_ptr<platform::ReadableFile> file, std::vector<Read>* reads)
      : file_(std::move(file)), reads_(reads) {}
  platform::IoStatus Size(std::uint64_t* size) override { return file_->Size(size); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* delivered) override {
    // Logged before the read is passed on, so a read that fails or comes back short counts as
    // well.
    reads_->push_back({offset, dst.size()});
    return file_->ReadAt(offset, dst, delivered);
  }
  platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
    return file_->ModificationStamp(stamp);
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::vector<Read>* reads_;
};

// A form whose table file, once its layout is read, records the record fetches' reads.
struct RecordingFixture : TableFixture {
  // Open comes first, as it needs the plain file for the layout; wrapping earlier would put those
  // reads at the front of the log.
  RunStatus OpenRecording() {
    const RunStatus status = Open();
    form().TableFile = std::make_unique<ReadRecordingFile>(std::move(form().TableFile), &reads);
    return status;
  }
  std::vector<Read> reads;
};

// A width of 9 gives records of 10 bytes with the flag. Record 7 starts at byte 65 + 6 * 10 = 125,
// buffer position 126, and needs (10 + 126 - 2) / 128 + 1 = 2 blocks. Record 8 starts at byte 135,
// which is position 8 of block 1. The 63-byte record fills bytes 65 to 127 and must not cause a
// read of block 1.
TEST(FetchNextRecord, ReadsTheBlocksTheRecordSpans) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> widths;
    std::uint16_t header_length;
    std::uint32_t record_no;
    std::uint16_t record_offset;
    Read read;
  } cases[] = {
      {"record 1", {9}, 65, 1, 66, {0, 128}},
      {"record 7 crosses into block 1", {9}, 65, 7, 126, {0, 256}},
      {"record 8 starts in block 1", {9}, 65, 8, 8, {128, 128}},
      {"a 63-byte record ends with block 0", {62}, 65, 1, 66, {0, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbfBuilder table;
    for (std::uint8_t width : c.widths) table.Field('C', "F", width);
    table.HeaderLength(c.header_length);
    // Each record holds its own number, so the line checked at the end shows that the right one
    // was fetched.
    for (std::uint32_t n = 1; n <= c.record_no; ++n) table.Record({std::to_string(n)});
    RecordingFixture f;
    f.PutTable(table.Build());
    ASSERT_EQ(f.OpenRecording(), layout_status::kReady);
    EXPECT_EQ(f.LoadRecord(c.record_no), 0);
    EXPECT_EQ(f.state.RecordOffset, c.record_offset);
    EXPECT_EQ(f.reads, std::vector<Read>{c.read});
    EXPECT_EQ(f.Line(1), std::to_string(c.record_no));
  }
}

// The record starts on the last byte of block 0 and ends at byte 4,126, so (4000 + 128 - 2) / 128
// + 1 = 33 blocks are needed, where 32 would hold only 4,096 bytes. The file ends before the 33rd
// block is full, which is accepted because the record itself is complete.
TEST(FetchNextRecord, RecordAtBufferPosition128Needs33Blocks) {
  DbfBuilder table;
  table.Field('C', "A", 200).Field('C', "B", 200).HeaderLength(127);  // 2 fields
  table.RecordLength(4000).RawRecord(" first" + std::string(3994, 'x'));
  RecordingFixture f;
  f.PutTable(table.Build());
  ASSERT_EQ(f.OpenRecording(), layout_status::kReady);
  EXPECT_EQ(f.Next(), 0);
  EXPECT_EQ(f.state.RecordOffset, 128);
  EXPECT_EQ(f.reads, (std::vector<Read>{{0, 33 * 128}}));
  EXPECT_EQ(f.Line(1), "first" + std::string(195, 'x'));
}

// A deleted record costs one read, as its flag has to be seen. Starting at 4 in "   **", records 4
// and 5 are read and skipped, and RecordNo stops at 6, one above the count. On a live record
// RecordNo stays where it is, so going on is up to the caller.
TEST(FetchNextRecord, SkipsDeletedRecords) {
  const struct {
    const char* name;
    std::string flags;  // one per record: "*" deleted, " " live
    std::uint32_t from;
    RunStatus status;
    std::uint32_t record_no;
    std::size_t reads;
  } cases[] = {
      {"last two deleted", "   **", 4, fetch_status::kNoRecordLeft, 6, 2},
      {"deleted before a live one", " * ", 2, fetch_status::kFetched, 3, 2},
      {"all deleted", "***", 1, fetch_status::kNoRecordLeft, 4, 3},
      {"no records", "", 1, fetch_status::kNoRecordLeft, 1, 0},
      {"live", " ", 1, fetch_status::kFetched, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbfBuilder table;
    table.Field('C', "F", 3);
    for (char flag : c.flags) table.Record({"abc"}, flag == '*');
    RecordingFixture f;
    f.PutTable(table.Build());
    ASSERT_EQ(f.OpenRecording(), layout_status::kReady);
    f.state.RecordNo = c.from;
    FetchNextRecord(f.state);
    EXPECT_EQ(f.state.RunStatus, c.status);
    EXPECT_EQ(f.state.RecordNo, c.record_no);
    EXPECT_EQ(f.reads.size(), c.reads);
  }
}

// The records end at byte 65 + 3 * 11 = 98, so a file of 98 bytes is enough and one of 97 is not.
// RecordNo stays on the record that could not be read.
TEST(FetchNextRecord, RecordPastThePhysicalEndIsAReadFailure) {
  // Three records of 11 bytes from byte 65, then the end mark: the file has 99 bytes.
  const struct {
    const char* name;
    std::size_t size;
    std::uint32_t record_no;
    RunStatus status;
  } cases[] = {
      {"last record whole", 99, 3, fetch_status::kFetched},
      {"last record whole, no end mark", 98, 3, fetch_status::kFetched},
      {"last record cut", 97, 3, fetch_status::kReadFailure},
      {"announced, not there", 99, 4, fetch_status::kReadFailure},
      {"far beyond the end", 99, 5000, fetch_status::kReadFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbfBuilder table;
    // The header announces 5,000 records, which keeps the higher numbers from ending as
    // kNoRecordLeft before a read is tried.
    table.Field('C', "F", 10).RecordCount(5000);
    for (int n = 1; n <= 3; ++n) table.Record({"r" + std::to_string(n)});
    TableFixture f;
    f.PutTable(table.TruncateTo(c.size).Build());
    ASSERT_EQ(f.Open(), layout_status::kReady);
    f.state.RecordNo = c.record_no;
    FetchNextRecord(f.state);
    EXPECT_EQ(f.state.RunStatus, c.status);
    EXPECT_EQ(f.state.RecordNo, c.record_no);
  }
}

TEST(FetchNextRecord, FailedReadLeavesTheRecordUnconverted) {
  TableFixture f;
  testsupport::FaultEnv faults(f.env);
  f.reader_env = &faults;
  f.PutTable(DbfBuilder().Field('C', "F", 3).Record({"one"}).Record({"two"}).Build());
  // The reads: block 0 twice, then record 1.
  faults.FailKind(testsupport::FaultEnv::OpKind::kReadAt, 3, platform::IoError::kReadFault, false);
  ASSERT_EQ(f.Open(), layout_status::kReady);
  f.state.RecordNo = 1;
  FetchNextRecord(f.state);
  EXPECT_EQ(f.state.RunStatus, fetch_status::kReadFailure);
  EXPECT_EQ(f.state.RecordNo, 1u);
  // The failure does not stick to the form: the next call goes on to record 2.
  EXPECT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Line(1), "two");
}

// A table file of several GiB that exists only as arithmetic: record n (from 1) holds n in
// decimal, right-aligned in its first field.
class SyntheticTableFile : public platform::ReadableFile {
 public:
  // The records follow the header directly, without an end mark, so the size is header plus
  // records * record_length.
  SyntheticTableFile(std::string header, std::uint16_t record_length, std::uint32_t records)
      : header_(std::move(header)), record_length_(record_length), records_(records) {}

  platform::IoStatus Size(std::uint64_t* size) override {
    *size = header_.size() + std::uint64_t{records_} * record_length_;
    return {};
  }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* delivered) override {
    std::uint64_t size = 0;
    Size(&size);
    *delivered = offset >= size
                     ? 0
                     : static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), size - offset));
    // Bytes are produced only for the part that lies within the file; at or beyond its end the
    // count is 0 and no error is given, as with a short read.
    for (std::size_t k = 0; k < *delivered; ++k) dst[k] = ByteAt(offset + k);
    return {};
  }
  platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = 1;
    return {};
  }

 private:
  // Byte 0 of a record is the flag and bytes 1 to 10 are the first field. For the 8 digits of
  // record 17,179,870 first_digit is 1 + 10 - 8 = 3, so the number fills bytes 3 to 10 and
  // everything else is blank. A 32-bit record number has at most 10 digits, so the subtraction
  // cannot go below 0.
  std::uint8_t ByteAt(std::uint64_t offset) const {
    if (offset < header_.size()) return static_cast<std::uint8_t>(header_[offset]);
    const std::uint64_t record = (offset - header_.size()) / record_length_ + 1;
    const std::uint64_t k = (offset - header_.size()) % record_length_;
    const std::string number = std::to_string(record);
    const std::uint64_t first_digit = 1 + 10 - number.size();
    return k < first_digit || k > 10 ? ' ' : static_cast<std::uint8_t>(number[k - first_digit]);
  }

  std::string header_;
  std::uint16_t record_length_;
  std::uint32_t records_;
};

// Serves the synthetic file under the table's name and leaves other names to FakeEnv.
class SyntheticTableEnv : public testsupport::FakeEnv {
 public:
  explicit SyntheticTableEnv(std::string header, std::uint16_t record_length, std::uint32_t records)
      : header_(std::move(header)), record_length_(record_length), records_(records) {}
  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    if (name != kTableName) return FakeEnv::OpenForReading(name, file);
    *file = std::make_unique<SyntheticTableFile>(header_, record_length_, records_);
    return {};
  }

 private:
  std::string header_;
  std::uint16_t record_length_;
  std::uint32_t records_;
};

TEST(FetchNextRecord, ReadsRecordsOfAMultiGibibyteTableAtTheirPositions) {
  constexpr std::uint32_t kRecords = 30'000'000;  // of 250 bytes: 7.5 GB
  DbfBuilder table;
  table.Field('N', "NO", 10).Field('C', "REST", 239).RecordCount(kRecords);
  // The environment gets the record length as a number of its own; were it to differ from the
  // header's, the file would place its records elsewhere than the reader looks.
  ASSERT_EQ(table.RecordLengthValue(), 250);
  SyntheticTableEnv env(table.HeaderBytes(), 250, kRecords);
  TableFixture f;
  f.reader_env = &env;
  ASSERT_EQ(f.Open(), layout_status::kReady);
  // The middle pair lies around 2^32 = 4,294,967,296: (17,179,870 - 1) * 250 is 4,294,967,250, and
  // one record on it is 4,294,967,500. A position kept in 32 bits would wrap and bring up the
  // number of a different record.
  for (std::uint32_t n : {1u, 17'179'870u, 17'179'871u, 29'999'999u, kRecords}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(f.LoadRecord(n), 0);
    const std::string number = std::to_string(n);
    EXPECT_EQ(f.Line(1), std::string(10 - number.size(), ' ') + number);
  }
  EXPECT_EQ(f.LoadRecord(kRecords + 1), values_status::kNotLoaded);
}

}  // namespace
}  // namespace convert
