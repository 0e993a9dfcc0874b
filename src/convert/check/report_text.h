// The building blocks of the check and verify reports: a table of text with aligned columns, JSON
// values, and the progress line a terminal shows during long work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace convert {

// Rows of cells, written with every column as wide as its widest cell. Cells of the columns
// named right-aligned (numbers) are padded on the left; the last column is not padded.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header, std::vector<bool> right_aligned = {});
  void AddRow(std::vector<std::string> cells);
  bool empty() const { return rows_.size() <= 1; }
  // The rows, each indented by `indent` and ended by "\n". A table wider than `width` columns
  // (0: no limit) is written as one block per row instead, each cell as its header and its value:
  // the first two on the block's first line, the rest after them, further indented, as many to a
  // line as fit (a value longer than a line is cut across lines).
  std::string Render(std::string_view indent, std::size_t width = 0) const;

  // The width of a report on standard output: the terminal's, or 80 columns where it goes to
  // none.
  static std::size_t ReportWidth(platform::Env& env);

 private:
  std::string RenderBlocks(std::string_view indent, std::size_t width) const;

  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_aligned_;
};

// A number with a comma between each group of three digits ("2,500,000").
std::string Grouped(std::uint64_t number);

// `text` as a JSON string, quotes included. Bytes above 127 (the DOS code page) are written as
// the characters of the same code (\u00XX), control codes escaped.
std::string JsonString(std::string_view text);

// Writes one object member after another: "{", then "name": value pairs joined by ",", then "}".
class JsonObject {
 public:
  JsonObject& Add(std::string_view name, std::string_view raw_json);
  JsonObject& AddString(std::string_view name, std::string_view text);
  JsonObject& AddNumber(std::string_view name, std::int64_t number);
  JsonObject& AddBool(std::string_view name, bool value);
  std::string Close() const { return body_ + "}"; }

 private:
  std::string body_ = "{";
};

// "[" + the items joined by "," + "]".
std::string JsonArray(const std::vector<std::string>& items);

// The single line, updated in place, that tells a user at a terminal how far long work has come.
// Writes nothing when the console is not a terminal (a log or a pipe).
class ProgressLine {
 public:
  explicit ProgressLine(platform::Env& env);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows "<what>: <done> of <total> records" ("<what>: <done> records" when `total` is 0), at
  // most once every 4,096 records.
  void Show(std::string_view what, std::uint64_t done, std::uint64_t total);
  // Takes the line away.
  void Clear();

 private:
  platform::Env& env_;
  bool terminal_;
  bool shown_ = false;
  std::uint64_t last_ = 0;
};

}  // namespace convert
