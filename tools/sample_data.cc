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

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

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
