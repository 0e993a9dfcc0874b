// Column layout and whole-file writes for sample data directories.
#include "tools/sample_data.h"

#include <cstdio>
#include <memory>

namespace sample_data {

std::string AtColumns(std::initializer_list<std::pair<std::size_t, std::string_view>> pieces) {
  std::string line;
  for (const auto& [column, text] : pieces) {
    if (text.empty()) continue;
    line.resize(column - 1, ' ');
    line += text;
  }
  return line;
}

// The pieces go in column order, not parameter order. A label has 8 characters, columns 3 to 10,
// before a field number cuts it.
std::string TranslationLine(char section, std::string_view field, std::string_view dda_line,
                            std::string_view marker, std::string_view label) {
  return AtColumns(
      {{1, std::string_view(&section, 1)}, {3, label}, {11, field}, {21, dda_line}, {31, marker}});
}

std::string CommonListLine(std::string_view data_table, std::string_view section,
                           std::string_view key_field) {
  return AtColumns({{1, data_table}, {21, section}, {31, key_field}});
}

std::string DataListLine(std::string_view translation_table, std::string_view data_table) {
  return AtColumns({{1, translation_table}, {21, data_table}});
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

// Each step runs only if the one before succeeded, so `status` keeps the first error. Close is
// checked too, as a write may fail only there. The name is printed with its length because a
// string_view need not end in NUL.
bool WriteWholeFile(platform::Env& env, std::string_view name, std::string_view bytes) {
  std::unique_ptr<platform::WritableFile> file;
  platform::IoStatus status = env.Create(name, &file);
  if (status.ok()) status = file->Append(bytes);
  if (status.ok()) status = file->Close();
  if (status.ok()) return true;
  std::fprintf(stderr, "cannot write %.*s (error %d)\n", static_cast<int>(name.size()), name.data(),
               status.system_error);
  return false;
}

}  // namespace sample_data
