// Reading and writing text files: line ends, the 255-character limit, the end marks, buffering
// and sticky errors.
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_env.h"

namespace common {
namespace {

using platform::IoError;
using platform::IoStatus;

std::unique_ptr<TextReader> OpenReader(testsupport::FakeEnv& env, std::string_view name,
                                       EndMark end_mark = EndMark::kCtrlZ) {
  std::unique_ptr<TextReader> reader;
  EXPECT_TRUE(TextReader::Open(env, name, end_mark, &reader).ok());
  return reader;
}

// Each line is copied into a string because the view from ReadLine lasts only until the next call.
// AtEnd is asked first, so a line end that closes the file adds no empty line.
std::vector<std::string> ReadAllLines(TextReader& reader) {
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  return lines;
}

std::string ReadAllChars(TextReader& reader) {
  std::string text;
  while (!reader.AtEnd()) text += reader.ReadChar();
  return text;
}

// A file whose reported size is not its length, and whose reads can fail from the nth on.
class ScriptedFile : public platform::ReadableFile {
 public:
  // `failing_read` counts from 1; 0 means that no read fails.
  ScriptedFile(std::string bytes, std::uint64_t reported_size, int failing_read = 0)
      : bytes_(std::move(bytes)), reported_size_(reported_size), failing_read_(failing_read) {}

  IoStatus Size(std::uint64_t* size) override {
    *size = reported_size_;
    return IoStatus::Ok();
  }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    *delivered = 0;
    // The count goes up before the test, so with `failing_read` 2 the first read is served and
    // every later one fails.
    if (++reads_ >= failing_read_ && failing_read_ > 0) return IoStatus::Error(IoError::kReadFault);
    // Reading at or past the end is no error and delivers nothing; returning here also keeps the
    // subtraction below from wrapping around.
    if (offset >= bytes_.size()) return IoStatus::Ok();
    *delivered = std::min(dst.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst.data(), bytes_.data() + offset, *delivered);
    return IoStatus::Ok();
  }
  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = 1;
    return IoStatus::Ok();
  }

 private:
  std::string bytes_;
  std::uint64_t reported_size_;
  int failing_read_;
  int reads_ = 0;
};

// Runs one table of files under both end-mark rules. The same Ctrl-Z ends the text under kCtrlZ
// but stays in the line under kTrailingCtrlZ when any other byte follows, even a CR: "a", Ctrl-Z,
// CR LF, "b" gives two lines, the first with its Ctrl-Z.
TEST(TextReaderReadLine, SplitsLinesAndEndsAtTheEndMark) {
  const std::string long_line(300, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    EndMark end_mark;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty file", "", EndMark::kCtrlZ, {}},
      {"CR LF", "a\r\nb\r\n", EndMark::kCtrlZ, {"a", "b"}},
      {"lone CR and lone LF", "a\rb\nc", EndMark::kCtrlZ, {"a", "b", "c"}},
      {"LF CR is two line ends", "a\n\rb", EndMark::kCtrlZ, {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", EndMark::kCtrlZ, {"", ""}},
      {"last line without line end", "a\r\nlast", EndMark::kCtrlZ, {"a", "last"}},
      {"long line keeps 255",
       long_line + "\r\nnext",
       EndMark::kCtrlZ,
       {std::string(255, 'x'), "next"}},
      {"line of exactly 255",
       std::string(255, 'y') + "\n",
       EndMark::kCtrlZ,
       {std::string(255, 'y')}},
      {"first Ctrl-Z ends",
       "ab\x1A"
       "cd\r\nef",
       EndMark::kCtrlZ,
       {"ab"}},
      {"Ctrl-Z at line start", "ab\r\n\x1Ax", EndMark::kCtrlZ, {"ab"}},
      {"trailing Ctrl-Z run ends",
       "a\x1A"
       "b\r\n\x1A\x1A\x1A",
       EndMark::kTrailingCtrlZ,
       {"a\x1A"
        "b"}},
      {"inner Ctrl-Z is content",
       "ab\x1A\x1A"
       "cd",
       EndMark::kTrailingCtrlZ,
       {"ab\x1A\x1A"
        "cd"}},
      {"Ctrl-Z before line end is content", "a\x1A\r\nb", EndMark::kTrailingCtrlZ, {"a\x1A", "b"}},
      {"file of Ctrl-Z only", "\x1A\x1A", EndMark::kTrailingCtrlZ, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeEnv env;
    env.WriteFile("T.TXT", c.bytes);
    EXPECT_EQ(ReadAllLines(*OpenReader(env, "T.TXT", c.end_mark)), c.lines);
  }
}

// Moves each kind of ending through every position from 0 to 36, three lengths of the filler, so a
// search that handles several bytes at a time meets it at many alignments. The filler's length is
// passed explicitly because it contains a zero byte, which would otherwise cut it short.
TEST(TextReaderReadLine, FindsTheEndOfALineWhereverItFallsAmongOtherBytes) {
  // Bytes below a blank that end no line, and bytes above 127, on every side of the end.
  const std::string filler(
      "ab\t\x1F\x80\xFF"
      "c\x00 \x7F"
      "d\x1B",
      12);
  struct Ending {
    std::string bytes;
    bool ends_file;
  };
  const Ending endings[] = {{"\r", false}, {"\n", false}, {"\r\n", false}, {"\x1A", true}};
  for (const Ending& ending : endings) {
    for (std::size_t length = 0; length <= 3 * filler.size(); ++length) {
      std::string line;
      while (line.size() < length) line += filler[line.size() % filler.size()];
      SCOPED_TRACE(testing::Message() << "length " << length << ", end " << int{ending.bytes[0]});
      testsupport::FakeEnv env;
      env.WriteFile("T.TXT", line + ending.bytes + filler + "\r\n");
      // The filler starts with "a", so a lone CR before it is a complete line end and is not
      // joined with a LF.
      std::vector<std::string> expected{line, filler};
      // A Ctrl-Z ends the file, and one at its very start leaves no line.
      if (ending.ends_file) expected.resize(line.empty() ? 0 : 1);
      EXPECT_EQ(ReadAllLines(*OpenReader(env, "T.TXT")), expected);
    }
  }
}

TEST(TextReaderReadLine, GivesEmptyLinesAtTheEnd) {
  testsupport::FakeEnv env;
  env.WriteFile("T.TXT", "only");
  auto reader = OpenReader(env, "T.TXT");
  // Without a line end the buffer cannot give the line directly, so ReadLine gathers it in its own
  // string until the physical end.
  EXPECT_EQ(reader->ReadLine(), "only");
  EXPECT_TRUE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_TRUE(reader->AtEnd());
  EXPECT_TRUE(reader->status().ok());
}

TEST(TextReaderReadChar, GivesLineEndsAsCharactersAndCtrlZAtTheEnd) {
  testsupport::FakeEnv env;
  env.WriteFile("T.TXT",
                "ab\r\ncd\x1A"
                "ef");
  auto reader = OpenReader(env, "T.TXT");
  EXPECT_EQ(reader->ReadChar(), 'a');
  // ReadChar and ReadLine share one position: after "a" has been taken, the line is what remains
  // of it, and its CR LF is consumed.
  EXPECT_EQ(reader->ReadLine(), "b");
  EXPECT_EQ(reader->ReadChar(), 'c');
  EXPECT_EQ(reader->ReadChar(), 'd');
  EXPECT_TRUE(reader->AtEnd());
  // At the end mark ReadChar does not advance, so repeated calls give Ctrl-Z again and "ef" is
  // never reached.
  EXPECT_EQ(reader->ReadChar(), '\x1A');
  EXPECT_EQ(reader->ReadChar(), '\x1A');

  // Rewind also forgets that the end mark was met; without that the second pass would be empty.
  reader->Rewind();
  EXPECT_EQ(ReadAllChars(*reader), "ab\r\ncd");
}

TEST(TextReaderRewind, StartsAgainAndSeesTheFileAsItIsNow) {
  testsupport::FakeEnv env;
  env.WriteFile("T.TXT", "one\r\ntwo\r\n");
  auto reader = OpenReader(env, "T.TXT");
  EXPECT_EQ(ReadAllLines(*reader), (std::vector<std::string>{"one", "two"}));
  // The first text has 10 bytes, so the buffer has 11. After Rewind the longer text of 17 bytes
  // fills it completely, which tells Fill that more may follow; it enlarges the buffer and reads
  // the remaining 6 bytes from offset 11.
  env.WriteFile("T.TXT", "one\r\ntwo\r\nthree\r\n");
  reader->Rewind();
  EXPECT_EQ(ReadAllLines(*reader), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TextReader, ReadsInLargeChunks) {
  testsupport::FakeEnv env;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  env.WriteFile("BIG.TXT", bytes);
  auto reader = OpenReader(env, "BIG.TXT");
  EXPECT_EQ(ReadAllLines(*reader).size(), 20000u);
  // The text is 228,890 bytes: three full chunks and a short one, four reads in all. The limit
  // works out as 3 + 2 = 5, leaving room for the extra empty read that a file ending exactly on a
  // chunk would need.
  EXPECT_LE(env.ReadCount("BIG.TXT"), static_cast<int>(bytes.size() / 65536 + 2));
}

// The chunk boundary of 64 KiB falls inside a line end or a run of Ctrl-Z.
TEST(TextReader, JoinsWhatAChunkBoundarySplits) {
  const std::size_t chunk = 65536;
  const std::string z(1, '\x1A');
  struct Case {
    const char* name;
    std::string bytes;
    EndMark end_mark;
    // How many characters come before the end mark, or the whole length when there is none.
    std::size_t logical_length;
  };
  // With chunk - 1 letters in front, the first CR or Ctrl-Z is the last byte of the first buffer
  // and the rest must be fetched. In the third case the look-ahead finds "q" at offset 65537, so
  // the Ctrl-Z at 65536 is known to be content without another search. In the last case one
  // look-ahead chunk is all Ctrl-Z and a second read brings the final 9 bytes.
  const Case cases[] = {
      {"CR LF across", std::string(chunk - 1, 'x') + "\r\ny", EndMark::kCtrlZ, chunk + 2},
      {"Ctrl-Z run to the end across", std::string(chunk - 1, 'x') + std::string(10, '\x1A'),
       EndMark::kTrailingCtrlZ, chunk - 1},
      {"Ctrl-Z run then content across", std::string(chunk - 1, 'x') + z + z + "q",
       EndMark::kTrailingCtrlZ, chunk + 2},
      {"Ctrl-Z run over two chunks", std::string(chunk - 1, 'x') + std::string(chunk + 10, '\x1A'),
       EndMark::kTrailingCtrlZ, chunk - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeEnv env;
    env.WriteFile("T.TXT", c.bytes);
    const std::string text = ReadAllChars(*OpenReader(env, "T.TXT", c.end_mark));
    EXPECT_EQ(text, c.bytes.substr(0, c.logical_length));
  }
  testsupport::FakeEnv env;
  // The same split CR LF read by lines: ReadLine takes the CR, refills the buffer and must still
  // swallow the LF, or an empty line would appear before "y".
  env.WriteFile("T.TXT", cases[0].bytes);
  EXPECT_EQ(ReadAllLines(*OpenReader(env, "T.TXT")),
            (std::vector<std::string>{std::string(255, 'x'), "y"}));
}

// Short lines, given from the buffer where they lie whole in it, around a chunk boundary: a line
// end split by it, and a line split by it.
TEST(TextReader, GivesShortLinesWholeAcrossAChunkBoundary) {
  const std::string line(100, 'x');
  std::string lines;
  std::vector<std::string> expected;
  for (int i = 0; i < 642; ++i) {
    lines += line + "\r\n";
    expected.push_back(line);
  }
  ASSERT_EQ(lines.size(), 65484u);  // a 51-character line then ends with the chunk's last byte
  // 52 bytes of the first chunk are left. With 51 letters the CR is its last byte and the LF
  // starts the next chunk; with 50 the whole line end still fits, so the line can be given
  // straight from the buffer; with 60 the letters themselves are split, 52 and 8.
  for (const std::size_t length : {std::size_t{51}, std::size_t{50}, std::size_t{60}}) {
    SCOPED_TRACE(length);
    testsupport::FakeEnv env;
    env.WriteFile("T.TXT", lines + std::string(length, 'y') + "\r\nafter\r\n\nlast");
    std::vector<std::string> want = expected;
    want.insert(want.end(), {std::string(length, 'y'), "after", "", "last"});
    EXPECT_EQ(ReadAllLines(*OpenReader(env, "T.TXT")), want);
  }
}

TEST(TextReader, BoundsReadsByTheBytesDeliveredNotTheSize) {
  const std::string bytes = std::string(100000, 'a') + "\r\nend";
  // Reported sizes of 0 and 10 give first buffers of 1 and 11 bytes, which fill up and are then
  // enlarged to whole chunks. The largest value is not below the chunk size, so the reader never
  // adds one to it, which would wrap to 0.
  for (const std::uint64_t reported : {std::uint64_t{0}, std::uint64_t{10}, ~std::uint64_t{0}}) {
    SCOPED_TRACE(reported);
    TextReader reader(std::make_unique<ScriptedFile>(bytes, reported));
    EXPECT_EQ(ReadAllLines(reader), (std::vector<std::string>{std::string(255, 'a'), "end"}));
  }
}

TEST(TextReader, SeesAFileShrinkWhileOpen) {
  testsupport::FakeEnv env;
  env.WriteFile("T.TXT", "first\r\n" + std::string(200000, 'a'));
  auto reader = OpenReader(env, "T.TXT");
  EXPECT_EQ(reader->ReadLine(), "first");
  // The first chunk is already in the buffer, with 65,529 letters after the first line. The next
  // read starts at offset 65536, beyond the one byte now in the file, and delivers nothing, which
  // counts as the end and not as an error.
  env.WriteFile("T.TXT", "x");
  EXPECT_EQ(ReadAllLines(*reader), std::vector<std::string>{std::string(255, 'a')});
  EXPECT_TRUE(reader->status().ok());
}

TEST(TextReader, KeepsTheFirstReadError) {
  TextReader reader(std::make_unique<ScriptedFile>(std::string(70000, 'a'), 70000, 2));
  // The first read brings 65,536 letters and the second fails while ReadLine is still skipping the
  // rest of the line. The 255 characters already kept are returned, and the error shows in AtEnd
  // and status.
  EXPECT_EQ(reader.ReadLine(), std::string(255, 'a'));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.status().code, IoError::kReadFault);
  EXPECT_EQ(reader.ReadChar(), '\x1A');
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.status().code, IoError::kReadFault);
}

TEST(TextReaderOpen, ReportsTheOpenError) {
  testsupport::FakeEnv env;
  std::unique_ptr<TextReader> reader;
  EXPECT_EQ(TextReader::Open(env, "NONE.TXT", EndMark::kCtrlZ, &reader).code, IoError::kNotFound);
  EXPECT_EQ(reader, nullptr);
}

// The text of each append that reached the fake, in order, so a test can check how the writer
// grouped its output as well as what it wrote.
std::vector<std::string> Appends(const testsupport::FakeEnv& env) {
  std::vector<std::string> appends;
  for (const auto& op : env.Operations()) {
    if (op.kind == testsupport::FakeEnv::OpKind::kAppend) appends.push_back(op.detail);
  }
  return appends;
}

std::unique_ptr<TextWriter> CreateWriter(testsupport::FakeEnv& env, std::string_view name) {
  std::unique_ptr<platform::WritableFile> file;
  EXPECT_TRUE(env.Create(name, &file).ok());
  return std::make_unique<TextWriter>(std::move(file));
}

TEST(TextWriter, HandsEverythingToTheFileInOneAppend) {
  testsupport::FakeEnv env;
  auto writer = CreateWriter(env, "OUT.TXT");
  writer->Write("key");
  writer->WriteLine("");
  writer->WriteLine("1 value");
  // The file exists but is still empty, since the text waits in the writer's buffer.
  EXPECT_EQ(env.ReadFile("OUT.TXT"), "");
  EXPECT_TRUE(writer->Flush().ok());
  EXPECT_EQ(Appends(env), std::vector<std::string>{"key\r\n1 value\r\n"});
  EXPECT_TRUE(writer->Flush().ok());  // nothing new: no empty append
  writer->WriteLine("2 more");
  EXPECT_TRUE(writer->Close().ok());
  EXPECT_EQ(env.ReadFile("OUT.TXT"), "key\r\n1 value\r\n2 more\r\n");
  EXPECT_EQ(env.Operations().back().kind, testsupport::FakeEnv::OpKind::kClose);
  // Close has given up the file, so a later Write records an error instead of buffering, and the
  // second Close returns it.
  writer->Write("late");
  EXPECT_FALSE(writer->Close().ok());
}

TEST(TextWriter, HandsOverEach64KiBWithoutWaitingForFlush) {
  testsupport::FakeEnv env;
  auto writer = CreateWriter(env, "OUT.TXT");
  const std::string line(1000, 'x');
  std::string expected;
  for (int i = 0; i < 70; ++i) {
    writer->WriteLine(line);
    expected += line + "\r\n";
  }
  // The text of line 66 brings the buffer to 64 KiB for the first time.
  const std::vector<std::string> appends = Appends(env);
  // 65 lines of 1,002 bytes make 65,130, still under 65,536; the 1,000 letters of the next line
  // bring 66,130 and set off the flush. WriteLine writes its CR LF separately, so those two bytes
  // open the next buffer, and the last 4,010 bytes wait for Close.
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0].size(), 65u * 1002 + 1000);
  EXPECT_TRUE(expected.starts_with(appends[0]));
  EXPECT_TRUE(writer->Close().ok());
  EXPECT_TRUE(env.ReadFile("OUT.TXT") == expected);
}

TEST(TextWriter, DestructorFlushesAndCloses) {
  testsupport::FakeEnv env;
  // The writer is a temporary destroyed at the end of this statement, so its destructor has run
  // before the checks below.
  CreateWriter(env, "OUT.TXT")->WriteLine("kept");
  EXPECT_EQ(env.ReadFile("OUT.TXT"), "kept\r\n");
  EXPECT_EQ(env.Operations().back().kind, testsupport::FakeEnv::OpKind::kClose);
}

// Refuses each append and closes without error. The count lives in the caller's variable because
// the writer takes ownership of the file object.
class FailingWritable : public platform::WritableFile {
 public:
  explicit FailingWritable(int* appends) : appends_(appends) {}
  IoStatus Append(std::string_view) override {
    ++*appends_;
    return IoStatus::Error(IoError::kDiskFull);
  }
  IoStatus Close() override { return IoStatus::Ok(); }

 private:
  int* appends_;
};

TEST(TextWriter, KeepsTheFirstWriteError) {
  int appends = 0;
  TextWriter writer(std::make_unique<FailingWritable>(&appends));
  writer.WriteLine("a");
  EXPECT_TRUE(writer.status().ok());  // nothing handed over yet
  EXPECT_EQ(writer.Flush().code, IoError::kDiskFull);
  EXPECT_EQ(writer.status().code, IoError::kDiskFull);
  // Once the error is recorded, Write drops its text and Flush no longer calls Append, so the
  // count below stays at 1.
  writer.WriteLine("b");
  EXPECT_EQ(writer.Flush().code, IoError::kDiskFull);
  // The file itself closes well, but that result must not replace the earlier disk-full error.
  EXPECT_EQ(writer.Close().code, IoError::kDiskFull);
  EXPECT_EQ(appends, 1);
}

}  // namespace
}  // namespace common
