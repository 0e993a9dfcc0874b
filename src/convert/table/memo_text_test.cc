/*
 * Runs memo fields through the whole reading path: a table and a memo file are built as byte
 * strings, the layout is read, and each step to the next record leaves the converted memo text in
 * the line of its field. Most tests put the memo in field 2 and compare that line with the
 * expected text. Others also check which file offsets were read, how often the memo file was
 * opened, or what the console got, because an unneeded read or a lost message would not show in
 * the text. The later tests cover what one record leaves behind for the next: noted runs of
 * dropped codes, and the old line after a failure.
 */
#include "convert/table/memo_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/fault_env.h"
#include "testing/table_fixture.h"

namespace convert {
namespace {

using testsupport::DbfBuilder;
using testsupport::DbtBuilder;
using Values = std::vector<std::string>;

// A table of a character field and a memo field, one record per memo field's 10 bytes.
std::string MemoTable(const std::vector<std::string>& memo_fields) {
  // Each record is 14 bytes: the blank deletion mark, "abc" and the memo field. Raw records let a
  // test put any ten bytes into that field, so each string given must be exactly ten long.
  DbfBuilder table(DbfBuilder::kWithMemo);
  table.Field('C', "NAME", 3).Field('M', "NOTES", 10);
  for (const std::string& memo : memo_fields) table.RawRecord(" abc" + memo);
  return table.Build();
}

// The text of the memo that starts at block 1 of a memo file holding `bytes` there; `cut`, when
// given, gets the count of texts the reader cut.
std::string MemoTextOf(const std::string& bytes, RunStatus expected_status = 0,
                       std::uint32_t* cut = nullptr) {
  // A new fixture for each call means that MemoTextsCut counts this one text alone. The checks are
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  TableFixture f;
  f.PutTable(MemoTable({"         1"}));
  f.PutMemo(DbtBuilder().PutBytes(1, bytes).Build());
  EXPECT_EQ(f.Open(), layout_status::kReady);
  EXPECT_EQ(f.Next(), expected_status);
  if (cut != nullptr) *cut = f.form().MemoTextsCut;
  return f.Line(2);
}

TEST(ReadMemoText, BlockNumberComesFromTheFieldBytes) {
  DbtBuilder memo;
  memo.AddText("one");
  memo.AddText("two");
  memo.AddText("three");
  memo.PutBytes(7, "seven\x1a").PutBytes(10, "ten\x1a");
  // `opened` tells a block number of 0, which returns before the memo file is opened, from a block
  // the file does not reach, which is found only after opening it. In "1        2" the blanks
  // discard the 1 and leave 2. In "       -29" the minus sign counts as 45 - 48 = -3, then -3 * 10
  // + 2 = -28 and -28 * 10 + 9 = -271. The control codes of the last case wrap to a negative
  // number as well.
  const struct {
    const char* field;
    const char* text;
    bool opened;
  } cases[] = {
      {"         7", "seven", true},
      {"7         ", "", false},  // the blanks after the digit start the number again
      {"          ", "", false},
      {"1        2", "two", true},
      {"0000000003", "three", true},
      {"         :", "ten", true},  // ":" counts as 58 - 48
      {"        1a", "", true},     // 59: beyond the file
      {"4294967297", "one", true},  // wraps to 1
      {"2147483648", "", true},     // negative: beyond the file
      {"       -29", "", true},     // negative too
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    TableFixture f;
    f.PutTable(MemoTable({std::string(c.field, 10)}));
    f.PutMemo(memo.Build());
    ASSERT_EQ(f.Open(), layout_status::kReady);
    // A block number that leads nowhere is no error: the status stays 0 and the line becomes
    // empty.
    EXPECT_EQ(f.Next(), 0);
    EXPECT_EQ(f.Values(), (Values{"abc", c.text}));
    EXPECT_EQ(f.env.OpenCount(kMemoName), c.opened ? 1 : 0);
  }
}

TEST(ReadMemoText, ConvertsLineBreaksAndDropsControlCodes) {
  // Strings holding a zero byte are built with an explicit length, since the literal would
  // otherwise end there. Literals are split after an escape such as "\x13" where a letter from a
  // to f follows, because a hex escape swallows every hex digit after it.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"hard break", "one\r\ntwo\x1a", "one\x14\x13two"},
      {"blanks before a hard break stay", "one  \r\ntwo\x1a", "one  \x14\x13two"},
      {"soft break takes the blanks", "one   \x8d\ntwo\x1a", "one\x13two"},
      {"soft break first", "\x8d\ntwo\x1a", "\x13two"},
      {"line feed first", "\ntwo\x1a", "\x14\x13two"},
      {"lone line feed", "a\nb\x1a",
       "a\x14\x13"
       "b"},
      {"lone carriage return", "a\rb\x1a",
       "a\x14\x13"
       "b"},
      {"carriage return last", "first\r\x1a", "first\x14\x13"},
      {"two carriage returns, then a line feed", "a\r\r\nb\x1a",
       "a\x14\x13\x14\x13"
       "b"},
      {"line feed, then carriage return", "a\n\rb\x1a",
       "a\x14\x13\x14\x13"
       "b"},
      {"141 without a line feed stays",
       "a\x8d"
       "c\x1a",
       "a\x8d"
       "c"},
      {"141 before a carriage return", "a\x8d\rc\x1a",
       "a\x8d\x14\x13"
       "c"},
      {"a dropped byte between 13 and 10", std::string("a\r\0\nb\x1a", 6),
       "a\x14\x13\x14\x13"
       "b"},
      {"dropped codes",
       std::string("a\tb\0c\x01\x0c"
                   "d\x0b\x0e\x1a",
                   11),
       "abcd\x0b\x0e"},
      {"end mark ends the text",
       "abc\x1a"
       "def",
       "abc"},
  };
  // In the case of a dropped byte between 13 and 10, the 13 gives one break, the zero byte adds
  // nothing but becomes the byte before, and so the 10 counts as a lone line feed and gives a
  // second break. With two 13s and a 10, each 13 gives a break and the 10 joins the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemoTextOf(c.bytes), c.text);
  }
}

// Plain text is taken many bytes at a time: a code that is not plain is met wherever it lies.
TEST(ReadMemoText, FindsEveryCodeWhereverItLiesInALongText) {
  const struct {
    std::string bytes;
    std::string text;
  } codes[] = {
      {"\r\n", "\x14\x13"}, {"\n", "\x14\x13"}, {"\r", "\x14\x13"}, {std::string(1, '\0'), ""},
      {"\t", ""},           {"\x0c", ""},       {"\x0b", "\x0b"},   {"\x0e", "\x0e"},
      {"\x8d", "\x8d"},     {"\x8d\n", "\x13"}, {"\x1a", ""},       {"\xff", "\xff"},
  };
  const std::string plain = "The quick brown fox jumps over the lazy dog, 0123456789!";
  for (const auto& code : codes) {
    // TakeAll checks eight bytes at a time, so 25 starting positions put the code at each place
    // within a word, and behind zero to three whole words of plain text.
    for (std::size_t before = 0; before <= 24; ++before) {
      SCOPED_TRACE(testing::Message()
                   << "code " << static_cast<int>(code.bytes[0]) << " after " << before);
      const std::string head = plain.substr(0, before);
      // The plain text goes on right after the code, so the copying must pick up again at the
      // correct byte.
      const std::string tail = plain.substr(before, 20);
      std::string text = head;
      // A soft line break takes the blanks before it; the end mark ends the text.
      if (code.bytes == "\x8d\n") text.erase(text.find_last_not_of(' ') + 1);
      text += code.text;
      if (code.bytes != "\x1a") text += tail;
      EXPECT_EQ(MemoTextOf(head + code.bytes + tail + "\x1a"), text);
    }
  }
}

// The offsets of memo blocks `first` to `last`.
std::vector<std::uint64_t> BlockOffsets(std::uint64_t first, std::uint64_t last) {
  // Memo block n starts at n * 512, so blocks 1 to 3 give 512, 1024 and 1536.
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t block = first; block <= last; ++block) offsets.push_back(block * 512);
  return offsets;
}

TEST(ReadMemoText, FollowsTheTextAcrossBlocks) {
  // The break cases put the 13 or the 141 in the last byte of block 1 (511 + 1 and 508 + 3 + 1
  // bytes) and the 10 in the first byte of block 2, so the byte before must carry over from block
  // to block. A full block without an end mark calls for one more read, which may deliver nothing.
  // With blanks beyond the limit, the "w" has index 16,830 + 1,000 = 17,830, which lies in the
  // 35th block, and only there does the text settle.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t file_size;  // 0: whole blocks
    std::string text;
    std::vector<std::uint64_t> reads;
  } cases[] = {
      {"end mark first in the next block",
       std::string(512, 'x') + "\x1a",
       0,
       std::string(512, 'x'),
       {512, 1024}},
      {"hard break across blocks",
       std::string(511, 'a') + "\r\nb\x1a",
       0,
       std::string(511, 'a') + "\x14\x13"
                               "b",
       {512, 1024}},
      {"soft break across blocks",
       std::string(508, 'a') + "   \x8d\nb\x1a",
       0,
       std::string(508, 'a') + "\x13"
                               "b",
       {512, 1024}},
      {"no end mark, file ends inside a block", "tail", 516, "tail", {512}},
      {"no end mark, file ends with a block",
       std::string(512, 'y'),
       0,
       std::string(512, 'y'),
       {512, 1024}},
      // Character 16831 lies in the 33rd block of the text: nothing after it can change the text.
      {"no end mark, the text settles long before the end",
       std::string(16831, 'z') + std::string(100'000, 'w'), 0, std::string(16830, 'z'),
       BlockOffsets(1, 33)},
      {"blanks beyond the limit leave the text open",
       std::string(16830, 'z') + std::string(1000, ' ') + "w", 0, std::string(16830, 'z'),
       BlockOffsets(1, 35)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbtBuilder memo;
    memo.PutBytes(1, c.bytes);
    if (c.file_size != 0) memo.TruncateTo(c.file_size);
    TableFixture f;
    f.PutTable(MemoTable({"         1"}));
    f.PutMemo(memo.Build());
    ASSERT_EQ(f.Open(), layout_status::kReady);
    EXPECT_EQ(f.Next(), 0);
    EXPECT_EQ(f.Line(2), c.text);
    // Compares the whole list of offsets, so a block read twice, skipped or read after the text
    // has settled fails the test even when the text is right.
    EXPECT_EQ(f.ReadOffsets(kMemoName), c.reads);
  }
}

TEST(ReadMemoText, KeepsTheFirst16830Characters) {
  const std::string a(16830, 'a');
  const auto as = [](std::size_t n) { return std::string(n, 'a'); };
  const auto blanks = [](std::size_t n) { return std::string(n, ' '); };
  // Of 16,820 letters and 100 blanks, 10 blanks are kept and 90 lie beyond the limit. The 141 and
  // 10 then remove all 100, so "\x13xyz" still fits and nothing counts as cut. With 16,829
  // letters, a hard break has room for its 20 but not for its 19, so the text ends in half a
  // break. When the limit is already full of letters, a soft break removes the blanks beyond, but
  // its own 19 does not fit, which makes the text cut.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
    bool cut;  // characters beyond the limit are left out
  } cases[] = {
      {"long text", as(20000) + "\x1a", a, true},
      {"exactly the limit", a + "\x1a", a, false},
      {"dropped codes beyond the limit", a + "\x01\x0c\x1a", a, false},
      {"blanks beyond the limit", a + blanks(3) + "\x1a", a, true},
      {"soft break takes blanks from beyond back into the text",
       as(16820) + blanks(100) + "\x8d\nxyz\x1a", as(16820) + "\x13xyz", false},
      {"soft break takes every blank beyond back", as(16829) + blanks(2) + "\x8d\n\x1a",
       as(16829) + "\x13", false},
      {"soft break after a 141 beyond the limit", as(16825) + blanks(300) + "\x8d\x8d\nc\x1a",
       as(16825) + blanks(5), true},
      {"141 beyond the limit without its line feed",
       as(16825) + blanks(300) + std::string("\x8d\0\n", 3) + "\x1a", as(16825) + blanks(5), true},
      {"hard break on the limit", as(16829) + "\r\n\x1a", as(16829) + "\x14", true},
      {"lone carriage return on the limit", as(16829) + "\rb\x1a", as(16829) + "\x14", true},
      {"lone line feed that fits", as(16828) + "\n\x1a", as(16828) + "\x14\x13", false},
      {"blanks and a lone line feed beyond the limit", a + blanks(3) + "\n\x1a", a, true},
      {"hard break beyond the limit", a + "\r\n\x1a", a, true},
      {"soft break on the limit", a + blanks(10) + "\x8d\n\x1a", a, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t cut = 0;
    const std::string text = MemoTextOf(c.bytes, 0, &cut);
    EXPECT_EQ(text.size(), c.text.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of almost 17,000
    // characters; the size check before it still shows a difference in length.
    EXPECT_TRUE(text == c.text);
    EXPECT_EQ(cut, c.cut ? 1u : 0u);
  }
}

// A memo file without end marks: "a" and a carriage return in block 1, blocks 2 to 101 of zero
// bytes, "\nb" in block 102, the file ending with that block.
std::string MemoWithARunOfZeros() {
  // The resizes pad with zero bytes: the first up to the end of block 101, the second to the end
  // of block 102.
  std::string bytes = "a\r";
  bytes.resize(101 * 512, '\0');
  bytes += "\nb";
  bytes.resize(102 * 512, '\0');
  return DbtBuilder().PutBytes(1, bytes).Build();
}

TEST(ReadMemoText, ARunOfDroppedCodesIsReadOncePerMemoFile) {
  TableFixture f;
  // The second record repeats the first, the third starts in the middle of the run of zeros, and
  // the fourth starts right behind it.
  f.PutTable(MemoTable({"         1", "         1", "        50", "       102"}));
  f.PutMemo(MemoWithARunOfZeros());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  // The zero bytes between the carriage return and the line feed keep them apart.
  const struct {
    const char* text;
    std::vector<std::uint64_t> reads;  // of this record
  } records[] = {
      {"a\x14\x13\x14\x13"
       "b",
       BlockOffsets(1, 103)},
      {"a\x14\x13\x14\x13"
       "b",
       {512, 102 * 512, 103 * 512}},
      {"\x14\x13"
       "b",
       {102 * 512, 103 * 512}},
      {"\x14\x13"
       "b",
       {102 * 512, 103 * 512}},
  };
  // The fixture's list of offsets grows over all records, so each record's own reads are those
  // after the count noted before it. The first record reads blocks 2 to 101 and notes them as one
  // run; the second reads block 1 and goes straight to block 102. Block 50 lies inside that run,
  // so the third record skips to 102 as well. The read of block 103 delivers nothing and ends the
  // text.
  std::size_t reads_before = 0;
  for (const auto& record : records) {
    SCOPED_TRACE(record.text);
    ASSERT_EQ(f.Next(), 0);
    EXPECT_EQ(f.Line(2), record.text);
    const std::vector<std::uint64_t> reads = f.ReadOffsets(kMemoName);
    EXPECT_EQ(std::vector<std::uint64_t>(reads.begin() + static_cast<std::ptrdiff_t>(reads_before),
                                         reads.end()),
              record.reads);
    reads_before = reads.size();
  }
}

// Memo files of blocks drawn at random (zero bytes, control codes, blanks, line breaks, letters,
// now and then an end mark) and records that name blocks at random: every record gets the text it
// gets read on its own, after any other records of the form.
TEST(ReadMemoText, WhatEarlierRecordsLearnedChangesNoText) {
  // The fixed seed repeats the same files on every run. Taking the remainder keeps this
  // independent of the library, whereas the results of the standard distributions may differ
  // between implementations.
  std::mt19937 random(20261224);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // The order matters: the first four characters are the codes a memo text drops, the rest are
  // codes it keeps or converts. The choices below rely on this split.
  const std::string alphabet = std::string("\0\x01\x09\x0c", 4) + "  \r\n\x8d" + "ab";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    const std::size_t blocks = 40 + pick(40);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::string block(512, '\0');
      switch (pick(5)) {
        case 0:
          break;  // zero bytes only
        case 1:
          for (char& c : block) c = alphabet[pick(4)];  // dropped codes only
          break;
        case 2:
          // A block whose last byte alone is not dropped must not be noted as part of a run,
          // although 511 of its bytes look like one.
          block.back() = alphabet[4 + pick(alphabet.size() - 4)];  // all but the last
          break;
        default:
          for (char& c : block) c = alphabet[pick(alphabet.size())];
          if (pick(8) == 0) block[pick(512)] = '\x1a';
      }
      bytes += block;
    }
    // The 512 stands for block 0. Taking off up to 299 bytes lets the file end inside its last
    // block.
    const std::string memo =
        DbtBuilder().PutBytes(1, bytes).TruncateTo(512 + bytes.size() - pick(300)).Build();
    std::vector<std::string> fields;
    for (int r = 0; r < 30; ++r) {
      // Numbers run up to two past the last block, so some records name a block beyond the end of
      // the file.
      std::string field = std::to_string(1 + pick(blocks + 2));
      // Padded on the left, since a blank after the digits would set the block number back to 0.
      fields.push_back(std::string(10 - field.size(), ' ') + field);
    }
    TableFixture together;
    together.PutTable(MemoTable(fields));
    together.PutMemo(memo);
    ASSERT_EQ(together.Open(), layout_status::kReady);
    for (const std::string& field : fields) {
      SCOPED_TRACE(field);
      ASSERT_EQ(together.Next(), 0);
      // A new fixture starts with no noted runs, so its text comes from reading the file in full
      // and serves as the reference for the shared form.
      TableFixture alone;
      alone.PutTable(MemoTable({field}));
      alone.PutMemo(memo);
      ASSERT_EQ(alone.Open(), layout_status::kReady);
      ASSERT_EQ(alone.Next(), 0);
      ASSERT_EQ(together.Line(2), alone.Line(2));
    }
  }
}

TEST(ReadMemoText, AMemoFileChangedBetweenRecordsIsReadAnew) {
  TableFixture f;
  f.PutTable(MemoTable({"         1", "         1"}));
  f.PutMemo(MemoWithARunOfZeros());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Line(2),
            "a\x14\x13\x14\x13"
            "b");
  std::string changed = MemoWithARunOfZeros();
  // Byte 60 * 512 is the first of block 60, in the middle of the run that the first record noted.
  // If the run outlived the change of the file's stamp, the second record would skip the "x".
  changed[60 * 512] = 'x';
  f.PutMemo(changed);
  ASSERT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Line(2),
            "a\x14\x13x\x14\x13"
            "b");
}

TEST(ReadMemoText, BlockBeyondTheMemoFileGivesAnEmptyText) {
  // Two checks are met here. Block 3, and any block of a file under 512 bytes, fails the size test
  // before a read; block 1 of a one-block file passes it, and the read at the very end delivers
  // nothing.
  const struct {
    const char* name;
    std::string memo;
    const char* field;
  } cases[] = {
      {"block 3 of a one-block file", DbtBuilder().Build(), "         3"},
      {"block 1 of a one-block file", DbtBuilder().Build(), "         1"},
      {"a file shorter than one block", DbtBuilder().TruncateTo(100).Build(), "         1"},
      {"an empty file", "", "         1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture f;
    f.PutTable(MemoTable({c.field}));
    f.PutMemo(c.memo);
    ASSERT_EQ(f.Open(), layout_status::kReady);
    EXPECT_EQ(f.Next(), 0);
    EXPECT_EQ(f.Values(), (Values{"abc", ""}));
  }
}

TEST(ReadMemoText, MissingMemoFileIsReportedOncePerRecordWithMemoText) {
  DbfBuilder table(DbfBuilder::kWithMemo);
  table.Field('M', "A", 10).Field('M', "B", 10).Field('C', "C", 3);
  // The first record names two memos but gives one message, because loading stops at the first
  // field that fails. The second has only blank memo fields and never looks for the file. The
  // third gets past its blank field A and fails at B.
  table.Record({"1", "2", "x"}).Record({"", "", "y"}).Record({"", "3", "z"});
  TableFixture f;
  f.env.SetTerminal(true);
  f.PutTable(table.Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  EXPECT_EQ(f.Next(), memo_status::kNotStored);
  EXPECT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Values(), (Values{"", "", "y"}));
  EXPECT_EQ(f.Next(), memo_status::kNotStored);
  const std::string message = "\x1b[HFile FORM.DBT missing ";
  EXPECT_EQ(f.env.ConsoleWrites(), (std::vector<std::string>{message, message}));
  EXPECT_EQ(f.env.Sleeps(), (std::vector<int>{1500, 1500}));
}

TEST(ReadMemoText, MemoFieldBytesAreTakenFromTheRecordOnly) {
  // The header says 9 bytes a record: the memo field keeps 5 of its 10 bytes, and the digits of
  // the next record in the BlockBuffer do not join them.
  DbfBuilder table(DbfBuilder::kWithMemo);
  table.Field('C', "NAME", 3).Field('M', "NOTES", 10).RecordLength(9);
  // The field's own bytes "    1" are followed by five blanks, which set the number back to 0. Had
  // the next record's " 0002" been joined to them, the number would be 2 and the text "two".
  table.RawRecord(" abc    1").RawRecord(" 0002abcd");
  TableFixture f;
  f.PutTable(table.Build());
  f.PutMemo(DbtBuilder().PutBytes(1, "one\x1a").PutBytes(2, "two\x1a").Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  EXPECT_EQ(f.Next(), 0);
  EXPECT_EQ(f.Values(), (Values{"abc", ""}));
  EXPECT_EQ(f.env.OpenCount(kMemoName), 0);
}

TEST(ReadMemoText, FailedReadLeavesTheLineAsItWas) {
  DbtBuilder memo;
  memo.AddText("first");
  memo.AddText(std::string(600, 'x'));  // blocks 2 and 3
  // The reads: block 0 of the table twice, record 1, memo block 1, record 2, memo blocks 2, 3.
  for (int failing_read : {6, 7}) {
    SCOPED_TRACE(failing_read);
    TableFixture f;
    testsupport::FaultEnv faults(f.env);
    // Set before Open, so that the reads of the table are counted too and the numbers 6 and 7 fall
    // on memo blocks 2 and 3.
    f.reader_env = &faults;
    f.PutTable(MemoTable({"         1", "         2"}));
    f.PutMemo(memo.Build());
    faults.FailKind(testsupport::FaultEnv::OpKind::kReadAt, failing_read,
                    platform::IoError::kReadFault, false);
    ASSERT_EQ(f.Open(), layout_status::kReady);
    ASSERT_EQ(f.Next(), 0);
    EXPECT_EQ(f.Next(), memo_status::kBlockUnreadable);
    // When read 7 fails, 512 characters are already converted, yet the line still holds "first":
    // it is written only after the whole text has been read.
    EXPECT_EQ(f.Values(), (Values{"abc", "first"}));
    // Shows that the planned fault really occurred; without it, a changed number of reads could
    // leave the test checking nothing.
    EXPECT_EQ(faults.Injected(), 1);
  }
}

TEST(ReadMemoText, LineThatCannotGrowKeepsItsText) {
  TableFixture f;
  f.PutTable(MemoTable({"         1", "         2"}));
  DbtBuilder memo;
  memo.AddText("short");
  memo.AddText(std::string(1000, 'x'));
  f.PutMemo(memo.Build());
  ASSERT_EQ(f.Open(), layout_status::kReady);
  ASSERT_EQ(f.Next(), 0);
  platform::MemoryBudget& budget = f.form().Budget;
  // Done after the first record, whose line had to grow without a shortage. It leaves 5,104 bytes
  // in the largest free block, which the growth for the second text must find too few.
  ASSERT_TRUE(budget.TryCharge(budget.LargestFreeBlock() - (1008 + 4096)));  // 1,001 -> 1,008
  EXPECT_EQ(f.Next(), memo_status::kNotStored);
  EXPECT_EQ(f.Line(2), "short");
}

}  // namespace
}  // namespace convert
