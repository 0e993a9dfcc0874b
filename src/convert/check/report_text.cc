// Aligned columns, JSON text and the progress line.
#include "convert/check/report_text.h"

#include <algorithm>
#include <cstdio>

namespace convert {

TextTable::TextTable(std::vector<std::string> header, std::vector<bool> right_aligned)
    : right_aligned_(std::move(right_aligned)) {
  // The header is stored as row 0, so rows_ holds at least one row from here on. empty() and
  // RenderBlocks both count on that.
  rows_.push_back(std::move(header));
}

void TextTable::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

std::size_t TextTable::ReportWidth(platform::Env& env) {
  constexpr std::size_t kNoTerminalWidth = 80;
  const int columns = env.StandardOutputColumns();
  return columns > 0 ? static_cast<std::size_t>(columns) : kNoTerminalWidth;
}

std::string TextTable::Render(std::string_view indent, std::size_t width) const {
  // The longest row sets the number of columns, so rows may have fewer or more cells than the
  // header. Widths are counted in bytes.
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::size_t natural = indent.size();
  // Each column after the first adds a gap of two spaces. An indent of 2 with columns of 4, 5, 7
  // and 30 makes 2 + 46 + 6 = 54, which fits a width of 100 but goes to RenderBlocks at 30.
  for (std::size_t i = 0; i < widths.size(); ++i) natural += widths[i] + (i > 0 ? 2 : 0);
  if (width > 0 && natural > width) return RenderBlocks(indent, width);
  std::string out;
  for (const std::vector<std::string>& row : rows_) {
    std::string line(indent);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::size_t pad = widths[i] - row[i].size();
      // A column beyond the end of right_aligned_ is left-aligned, so the constructor's default of
      // an empty list aligns everything left.
      const bool right = i < right_aligned_.size() && right_aligned_[i];
      if (right) line.append(pad, ' ');
      line += row[i];
      // The last cell gets no padding. The loop that follows also takes off the gap left before an
      // empty last cell, so no line ends in spaces.
      if (!right && i + 1 < row.size()) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string TextTable::RenderBlocks(std::string_view indent, std::size_t width) const {
  const std::vector<std::string>& header = rows_.front();
  const std::string deeper = std::string(indent) + "    ";
  std::string out;
  for (std::size_t r = 1; r < rows_.size(); ++r) {
    const std::vector<std::string>& row = rows_[r];
    std::string line(indent);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string item = (i < header.size() ? header[i] + " " : std::string()) + row[i];
      const bool first_line = i < 2;
      // The third cell closes the block's first line and starts the deeper-indented ones.
      if (i == 2) {
        out += line + "\n";
        line = deeper;
      }
      const std::string_view start = first_line ? indent : std::string_view(deeper);
      // Nothing is joined to a line that holds only its indent.
      const std::string_view joint = line.size() > start.size() ? (first_line ? "  " : ", ") : "";
      // The extra 1 keeps room for the comma that ends the line if the next item moves down. With
      // 20 characters so far, a joint of 2 and an item of 7, the sum is 30, which still fits a
      // width of 30.
      if (!first_line && line.size() > start.size() &&
          line.size() + joint.size() + item.size() + 1 > width) {
        out += line + ",\n";
        line = deeper;
      } else {
        line += joint;
      }
      // A value longer than a line goes on across lines.
      std::string_view rest = item;
      // The second test keeps room above zero: without it, an indent as wide as the width would
      // make the subtraction wrap or the loop run forever. In that case the value is written
      // whole.
      while (line.size() + rest.size() > width && width > line.size()) {
        const std::size_t room = width - line.size();
        line += rest.substr(0, room);
        out += line + "\n";
        line = deeper;
        rest.remove_prefix(room);
      }
      line += rest;
    }
    out += line + "\n";
  }
  return out;
}

std::string Grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 2500000 gets one at 6 left and one at 3 left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0x81 would be negative and print as more than four hex
    // digits.
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::Add(std::string_view name, std::string_view raw_json) {
  // The body starts as "{", so a size above 1 means that a member is already there.
  if (body_.size() > 1) body_ += ',';
  body_ += JsonString(name);
  body_ += ':';
  // The value goes in as it stands, so the caller must pass valid JSON; AddString does the
  // quoting.
  body_ += raw_json;
  return *this;
}

JsonObject& JsonObject::AddString(std::string_view name, std::string_view text) {
  return Add(name, JsonString(text));
}

JsonObject& JsonObject::AddNumber(std::string_view name, std::int64_t number) {
  return Add(name, std::to_string(number));
}

JsonObject& JsonObject::AddBool(std::string_view name, bool value) {
  return Add(name, value ? "true" : "false");
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out + "]";
}

ProgressLine::ProgressLine(platform::Env& env)
    : env_(env), terminal_(env.GetConsole().IsTerminal()) {}

void ProgressLine::Show(std::string_view what, std::uint64_t done, std::uint64_t total) {
  // After a count of 1 is shown, the next one written is 4,097 or later, or the total itself.
  // Clear resets shown_, so the Show after it writes at once.
  if (!terminal_ || (shown_ && done < last_ + 4096 && done != total)) return;
  last_ = done;
  shown_ = true;
  // Carriage return, the text, then erase what an earlier, longer text left.
  // An unknown total (0) shows the count alone.
  std::string line = "\r";
  line += what;
  line += ": ";
  line += Grouped(done);
  if (total != 0) {
    line += " of ";
    line += Grouped(total);
  }
  line += " records\x1b[K";
  static_cast<void>(env_.GetConsole().Write(line));
}

void ProgressLine::Clear() {
  // Makes a second Clear, such as the destructor's, write nothing.
  if (!shown_) return;
  shown_ = false;
  static_cast<void>(env_.GetConsole().Write("\r\x1b[K"));
}

}  // namespace convert
