// Fuzz target: the shared text operations (ParseInteger, TrimRight, StripExtension) on the lines
// of the input, and TextReader, driven by the input through line and character reads and rewinds
// in both end-mark modes, against a plain model of the text-file rules.
//
// Input: 1 byte of flags (both high bits set: the text follows a filler, so that it meets the end
// of the reader's first 64 KiB chunk, the low 6 bits moving it), 8 bytes of operations (the low 2
// bits of each: 0 or 1 a line read, 2 a character read, 3 a rewind), then the text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Require;

constexpr std::size_t kOperationBytes = 8;
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
constexpr char kCtrlZ = 26;
constexpr std::size_t kCheckedLines = 64;
constexpr std::string_view kFillerLine =
    "filler line that is long, so that few reads pass over the filler before the text ends "
    "the first chunk of the reader, and these lines are read whole, as most lines of the "
    "files that are read with it are, well within their limit of 255 characters\r\n";

void CheckParseInteger(std::string_view text) {
  const common::ParsedInteger parsed = common::ParseInteger(text);
  Require(parsed.error_position >= 0 &&
              static_cast<std::size_t>(parsed.error_position) <= text.size() + 1,
          "the error position lies within the text or just after it");
  Require(parsed.error_position == 0 || parsed.value == 0, "a text that is no number gives 0");

  // The same text read by from_chars.
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) i = text.size();
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  const std::uint64_t limit = hex ? 0xFFFF'FFFFu : 0x7FFF'FFFFu;
  std::uint64_t magnitude = 0;
  const char* begin = text.data() + i;
  const char* end = text.data() + text.size();
  // from_chars takes a sign of its own for no unsigned type, but a "-" it would not see here.
  const bool digit_first = begin < end && *begin != '-' && *begin != '+';
  const auto [stop, error] = std::from_chars(begin, end, magnitude, hex ? 16 : 10);
  const bool fits = error == std::errc() && magnitude <= limit;
  const bool whole = digit_first && stop == end && fits;
  Require((parsed.error_position == 0) == whole, "a number exactly when from_chars reads one");
  if (whole) {
    const auto bits = static_cast<std::uint32_t>(magnitude);
    Require(parsed.value == static_cast<std::int32_t>(negative ? 0u - bits : bits),
            "the value from_chars reads");
  } else if (!digit_first || stop == begin) {
    Require(static_cast<std::size_t>(parsed.error_position) == i + 1,
            "no digit: the error at the first character after sign and $");
  } else if (fits) {
    Require(static_cast<std::size_t>(parsed.error_position) ==
                static_cast<std::size_t>(stop - text.data()) + 1,
            "the error at the first character that is no digit");
  }
}

void CheckTextOps(std::string_view text) {
  const std::string_view trimmed = common::TrimRight(text);
  Require(text.starts_with(trimmed) && (trimmed.empty() || trimmed.back() != ' ') &&
              text.substr(trimmed.size()).find_first_not_of(' ') == std::string_view::npos,
          "TrimRight removes exactly the trailing blanks");
  const std::string_view stem = common::StripExtension(text);
  Require(text.starts_with(stem) && stem.find('.') == std::string_view::npos &&
              (stem.size() == text.size() || text[stem.size()] == '.'),
          "StripExtension cuts at the first point");
  CheckParseInteger(text);
}

// The text-file rules, read straight off the bytes.
class ModelReader {
 public:
  ModelReader(std::string_view bytes, common::EndMark end_mark) : content_(bytes) {
    if (end_mark == common::EndMark::kCtrlZ) {
      content_ = content_.substr(0, content_.find(kCtrlZ));
    } else {
      while (!content_.empty() && content_.back() == kCtrlZ) content_.remove_suffix(1);
    }
  }

  bool AtEnd() const { return pos_ >= content_.size(); }
  std::size_t position() const { return pos_; }
  void Rewind() { pos_ = 0; }
  char ReadChar() { return AtEnd() ? kCtrlZ : content_[pos_++]; }
  std::string_view ReadLine() {
    const std::size_t start = pos_;
    const std::size_t stop = std::min(content_.find_first_of("\r\n", start), content_.size());
    pos_ = stop;
    if (pos_ < content_.size() && content_[pos_++] == '\r' && pos_ < content_.size() &&
        content_[pos_] == '\n') {
      ++pos_;
    }
    return content_.substr(start, std::min(stop - start, common::kMaxLineLength));
  }

 private:
  std::string_view content_;
  std::size_t pos_ = 0;
};

// Reads the file through `operations`; the first `skip` bytes less a few lines are passed over
// by whole lines first, so that a long filler costs little.
void CheckReader(fuzz::FuzzEnv& env, std::string_view bytes, common::EndMark end_mark,
                 std::string_view operations, std::size_t skip) {
  std::unique_ptr<common::TextReader> reader;
  Require(common::TextReader::Open(env, "TEXT.TXT", end_mark, &reader).ok(), "the file opens");
  ModelReader model(bytes, end_mark);
  while (model.position() + 2 * kFillerLine.size() < skip && !model.AtEnd()) {
    Require(reader->ReadLine() == model.ReadLine(), "ReadLine as the rules say");
  }
  const auto is_rewind = [](char operation) { return (operation & 3) == 3; };
  const bool rewinds = std::any_of(operations.begin(), operations.end(), is_rewind);
  int rewinds_left = 2;
  // Each pass over the text takes at most one step per byte and one more at its end.
  const std::size_t max_steps = 3 * (bytes.size() + 2);
  for (std::size_t step = 0; step < max_steps; ++step) {
    Require(reader->AtEnd() == model.AtEnd(), "AtEnd as the rules say");
    if (model.AtEnd() && (!rewinds || rewinds_left == 0)) break;
    const char operation = operations.empty() ? 0 : operations[step % operations.size()];
    if (is_rewind(operation) && rewinds_left > 0) {
      --rewinds_left;
      reader->Rewind();
      model.Rewind();
    } else if ((operation & 3) == 2) {
      Require(reader->ReadChar() == model.ReadChar(), "ReadChar as the rules say");
    } else {
      Require(reader->ReadLine() == model.ReadLine(), "ReadLine as the rules say");
    }
  }
  Require(reader->status().ok(), "the reader meets no error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText({data, size});
  const std::uint8_t flags = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]);
  const std::string_view operations =
      input.substr(std::min<std::size_t>(1, input.size()), kOperationBytes);
  const std::string_view text = input.substr(std::min(input.size(), 1 + kOperationBytes));

  std::size_t start = 0;
  for (std::size_t n = 0; n < kCheckedLines && start <= text.size(); ++n) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    CheckTextOps(text.substr(start, std::min(end - start, common::kMaxLineLength)));
    start = end + 1;
  }

  std::string bytes;
  const std::size_t filler = (flags & 0xC0) == 0xC0 ? kChunkBytes - (flags & 0x3F) : 0;
  while (bytes.size() < filler) bytes += kFillerLine;
  bytes.resize(filler);
  bytes.append(text);
  fuzz::FuzzEnv env;
  env.WriteFile("TEXT.TXT", bytes);
  CheckReader(env, bytes, common::EndMark::kCtrlZ, operations, filler);
  CheckReader(env, bytes, common::EndMark::kTrailingCtrlZ, operations, filler);
  return 0;
}
