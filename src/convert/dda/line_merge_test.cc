#include "convert/dda/line_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_ops.h"
#include "testing/dda_record.h"

namespace convert {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 26;

// A merge as the DDA files have always been read: every line number from 1 to MergeTop in turn,
// one character at a time, with OldLineText indexed from 1 and OldLineLength set at each CR. It
// is the yardstick for MergeLines, which skips the numbers at which nothing can happen.
class ReferenceMerge {
 public:
  ReferenceMerge(std::string_view old_file, const std::map<int, std::string>& values, int top_line,
                 std::string_view key)
      : values_(values) {
    // Only Ctrl-Z at the very end is cut; one inside the file stays an ordinary character.
    std::size_t end = old_file.size();
    while (end > 0 && old_file[end - 1] == kCtrlZ) --end;
    text_ = old_file.substr(0, end);

    const std::size_t key_end = text_.find_first_of("\r\n");
    lf_line_ends_ = key_end != std::string_view::npos && text_[key_end] == kLf;
    pos_ = key_end == std::string_view::npos ? text_.size() : key_end + 1;
    if (key_end != std::string_view::npos && text_[key_end] == kCr && pos_ < text_.size() &&
        text_[pos_] == kLf) {
      ++pos_;
    }
    // Must come before the walk. The scan moves its own position, so pos_ still stands just after
    // the key line when FindOldLine starts reading.
    const std::int32_t top = std::max<std::int32_t>(HighestOldLineNumber(), top_line);
    merge_top_ = top;

    if (!key.empty()) out_ = std::string(key) + "\r\n";
    // 64 bits, because the top can be 2,147,483,647 and n must still step past it.
    for (std::int64_t n = 1; n <= top; ++n) {
      const auto value = values_.find(static_cast<int>(n));
      // An empty value also takes this branch, so old line n is dropped and nothing replaces it.
      if (n <= kLineMapSize && value != values_.end()) {
        if (!value->second.empty()) out_ += std::to_string(n) + " " + value->second + "\r\n";
      } else if (cur_old_line_ > n) {
      } else if (cur_old_line_ == n || FindOldLine(n)) {
        Copy(n);
      }
    }
  }

  const std::string& merged() const { return out_; }

 private:
  std::int32_t HighestOldLineNumber() const {
    std::int32_t highest = 0;
    std::size_t p = pos_;
    while (p < text_.size()) {
      std::size_t stop = text_.find_first_of("\r\n", p);
      if (stop == std::string_view::npos) stop = text_.size();
      std::string_view line = text_.substr(p, std::min<std::size_t>(stop - p, 255));
      p = stop + 1;
      if (stop < text_.size() && text_[stop] == kCr && p < text_.size() && text_[p] == kLf) ++p;
      line = common::TrimRight(line);
      if (line.empty()) continue;
      highest = std::max(highest, common::ParseInteger(line.substr(0, line.find(' '))).value);
    }
    return highest;
  }

  bool Read(char* c) {
    if (pos_ >= text_.size()) return false;
    *c = text_[pos_++];
    return true;
  }
  bool IsLineEnd(char c) const {
    // Reading text_[pos_ - 2] is in range: the key line's end comes before pos_, so pos_ is at
    // least 2 after a read. In a LF file the LF of a CR LF is no second line end, which would look
    // like an empty line.
    return c == kCr || (c == kLf && lf_line_ends_ && text_[pos_ - 2] != kCr);
  }

  bool FindOldLine(std::int64_t n) {
    cur_old_line_ = 0;
    // r is 0 until a line's text begins, then the index for its next character, so the text length
    // is r - 1.
    std::int64_t r = 0;
    bool found = false;
    for (;;) {
      char c;
      bool line_end;
      if (Read(&c)) {
        line_end = IsLineEnd(c);
      } else if (r > 0) {
        line_end = true;  // the last line had no line end
      } else {
        return false;
      }
      if (line_end) {
        if (cur_old_line_ == 0 || cur_old_line_ > merge_top_) return false;
        old_line_length_ = r - 1;
        if (found) return true;
        if (cur_old_line_ > n) return false;
        r = 0;
      } else if (c == kLf) {
      } else if (r > 0) {
        if (text_buffer_.size() <= static_cast<std::size_t>(r))
          text_buffer_.resize(static_cast<std::size_t>(r) + 1);
        text_buffer_[static_cast<std::size_t>(r)] = c;
        ++r;
      } else {
        std::int64_t number = 0;
        while (c >= '0' && c <= '9') {
          // The cap keeps a long run of digits from overflowing, and a capped number is still
          // above INT32_MAX, so it becomes 0 below.
          number = std::min<std::int64_t>(number * 10 + (c - '0'), std::int64_t{1} << 40);
          if (!Read(&c)) c = kCtrlZ;
        }
        cur_old_line_ = number > INT32_MAX ? 0 : number;
        if (cur_old_line_ == n) {
          found = true;
          r = 1;
        } else if (cur_old_line_ < n) {
          // The loop above has already dropped the character after the digits. When that was the
          // CR of a number alone, this skips the following line too: searching for 6 in "5", "6 b"
          // passes both.
          while (Read(&c) && !IsLineEnd(c)) {
          }
        } else {
          r = 1;
        }
      }
    }
  }

  void Copy(std::int64_t n) {
    // A length of -1 arises only from an empty line after a skipped one, and a later line end must
    // replace it before a copy.
    if (old_line_length_ < 0) ADD_FAILURE() << "line " << n << " copied with a length below 0";
    if (old_line_length_ <= 0) return;
    out_ += std::to_string(n) + " " +
            text_buffer_.substr(1, static_cast<std::size_t>(old_line_length_)) + "\r\n";
  }

  // The map is the caller's and text_ views the caller's characters; both are needed only while
  // the constructor runs.
  const std::map<int, std::string>& values_;
  std::string_view text_;
  bool lf_line_ends_ = false;
  std::size_t pos_ = 0;
  std::int64_t merge_top_ = 0;
  std::int64_t cur_old_line_ = 0;
  std::int64_t old_line_length_ = 0;
  // Not cleared between lines, so characters past old_line_length_ may be left from a longer line.
  std::string text_buffer_;
  std::string out_;
};

// Runs UpdateDdaFile on an old file and gives the merged file.
std::string Merge(std::string_view old_file, const std::map<int, std::string>& values,
                  int top_line) {
  DdaTestRecord record;
  record.fake.WriteFile("DDA.lst", TableEntry("K", "1.DDA"));
  record.fake.WriteFile("1.DDA", old_file);
  record.SetField(1, "K");
  for (const auto& [line, value] : values) record.MapValue(static_cast<std::int16_t>(line), value);
  // Set after the mapping, so the caller's value stands even when it is below a mapped line.
  record.state.TopLine = static_cast<std::int16_t>(top_line);
  record.Update();
  EXPECT_FALSE(record.fake.Exists("1.DD$"));
  return record.File("1.DDA");
}

// An old DDA file made of pieces that meet every rule of the reading: numbered lines in and out
// of order, numbers alone, without numbers, signed, hexadecimal, 0 and beyond 32 bits, digits
// cut at 255 characters, empty lines, lone CRs and LFs, Ctrl-Z inside and at the end, a missing
// last line end.
std::string RandomOldFile(std::mt19937& random, int highest) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const kLineEnds[] = {"\r\n", "\r\n", "\r\n", "\r", "\n"};
  const bool lf_file = pick(4) == 0;
  auto line_end = [&] {
    return lf_file ? std::string(pick(6) == 0 ? "\r\n" : "\n") : std::string(kLineEnds[pick(5)]);
  };
  std::string file = "K" + line_end();
  const int lines = pick(12);
  for (int i = 0; i < lines; ++i) {
    switch (pick(10)) {
      case 0:
        break;  // an empty line
      case 1:
        file += std::to_string(pick(highest + 1));  // a number alone
        break;
      case 2: {
        const char* const others[] = {"abc", "0 zero", "+7 signed", "$1F hex", " 5 blank"};
        file += others[pick(5)];
        break;
      }
      case 3: {
        const std::string number = std::to_string(pick(highest + 1));
        const std::string zeros(pick(2) ? 2 : 250 + static_cast<std::size_t>(pick(10)), '0');
        file += pick(2) ? "4294967296 x" : zeros + number + " lead";
        break;
      }
      default: {
        file += std::to_string(pick(highest + 1));
        const char separators[] = {' ', ' ', ' ', '-', '\t', kCr, kLf, kCtrlZ};
        file += separators[pick(8)];
        const int length = pick(6);
        const char text[] = {'a', 'b', ' ', '7', kLf, kCtrlZ, kCr};
        for (int j = 0; j < length; ++j) file += text[pick(j == 0 ? 4 : 7)];
      }
    }
    if (i + 1 < lines || pick(3) > 0) file += line_end();
  }
  if (pick(6) == 0) file += std::string(static_cast<std::size_t>(1 + pick(3)), kCtrlZ);
  return file;
}

TEST(MergeLines, GivesTheOutputOfTheWalkOverEveryLineNumber) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    // The small ranges make duplicates, lines out of order and mapped numbers that the old file
    // also has frequent.
    const int highest = round % 3 == 0 ? 40 : 8;
    const std::string old_file = RandomOldFile(random, highest);
    std::map<int, std::string> values;
    const int mapped = static_cast<int>(random() % 5);
    int top_line = 0;
    for (int i = 0; i < mapped; ++i) {
      const int line = 1 + static_cast<int>(random() % static_cast<unsigned>(highest));
      values[line] = random() % 3 == 0 ? "" : "v" + std::to_string(line);
      top_line = std::max(top_line, line);
    }
    // May put the top below a mapped line, which is then written only if the old file's highest
    // number reaches it.
    if (random() % 4 == 0) top_line = static_cast<int>(random() % 12);
    SCOPED_TRACE(::testing::PrintToString(old_file) + " top line " + std::to_string(top_line));
    // The string must be a copy, since merged() refers into a temporary that ends with this
    // statement.
    const std::string reference = ReferenceMerge(old_file, values, top_line, "K").merged();
    ASSERT_EQ(Merge(old_file, values, top_line), reference);
  }
}

TEST(MergeLines, GivesTheOutputOfTheWalkAcrossTheEndOfTheLineMap) {
  struct Case {
    std::string old_file;
    std::map<int, std::string> values;
    int top_line;
  };
  const Case cases[] = {
      {"K\r\n14999 a\r\n15000 b\r\n15001 c\r\n99999 d\r\n", {{15000, "new"}}, 15000},
      {"K\r\n1 a\r\n\r\n3 c\r\n60000 x\r\n5 late\r\n", {{2, "v"}, {14000, "w"}}, 14000},
      {"K\r\n70000\r\n20000 taken\r\n30000 y", {{1, "v"}}, 1},
      {"K\r\n40000 x\r\n", {}, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_file);
    EXPECT_EQ(Merge(c.old_file, c.values, c.top_line),
              ReferenceMerge(c.old_file, c.values, c.top_line, "K").merged());
  }
}

TEST(MergeLines, CostsLinesNotLineNumbers) {
  // The walk over 2,000,000,000 numbers would not end in any test's time.
  EXPECT_EQ(Merge("K\r\n1 a\r\n2000000000 z\r\n3 late\r\n", {{2, "v"}}, 2),
            "K\r\n1 a\r\n2 v\r\n2000000000 z\r\n");
  // The highest number a line can have: the end of the walk, one above it, no longer fits in 32
  // bits.
  EXPECT_EQ(Merge("K\r\n2147483647 top\r\n\r\n\r\n", {{15000, "v"}}, 15000),
            "K\r\n15000 v\r\n2147483647 top\r\n");
}

}  // namespace
}  // namespace convert
