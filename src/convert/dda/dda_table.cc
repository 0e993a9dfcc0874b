// The DDA table: lookups through the in-memory index, appends of new entries.
#include "convert/dda/dda_table.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

#include "common/console.h"
#include "common/fatal.h"
#include "common/text_file.h"
#include "common/text_ops.h"
#include "common/whole_file.h"
#include "convert/linestore/line_store.h"

namespace convert {

namespace {

constexpr std::string_view kTableName = "DDA.lst";
constexpr std::size_t kKeyLength = 30;
constexpr std::size_t kNameColumn = 40;  // 0-based: column 41
constexpr std::size_t kEntryWidth = 80;
constexpr std::size_t kNameBound = 64;
constexpr std::size_t kRecordKeyBound = 255;

struct TableTail {
  std::uint64_t content_end = 0;
  bool ends_with_line_end = true;
};

// Finds where the trailing run of Ctrl-Z of a file of `size` bytes begins, reading backwards.
TableTail ScanTail(platform::Env& env, platform::ReadableFile& file, std::uint64_t size) {
  std::array<std::uint8_t, 512> chunk;
  std::uint64_t end = size;
  while (end > 0) {
    const std::uint64_t start = end > chunk.size() ? end - chunk.size() : 0;
    std::size_t delivered = 0;
    const platform::IoStatus read = file.ReadAt(
        start, std::span(chunk.data(), static_cast<std::size_t>(end - start)), &delivered);
    if (!read.ok()) common::FatalIoError(env, read);
    // A file cut meanwhile is taken as it now stands; its new stamp makes the index read it again.
    end = start + delivered;
    while (delivered > 0 && chunk[delivered - 1] == common::kCtrlZByte) {
      --delivered;
      --end;
    }
    if (delivered > 0) {
      const std::uint8_t last = chunk[delivered - 1];
      return {end, last == '\r' || last == '\n'};
    }
    end = start;
  }
  return {};
}

std::string EntryLine(std::string_view key, std::string_view name) {
  std::string line(kEntryWidth, ' ');
  key = key.substr(0, kKeyLength);
  line.replace(0, key.size(), key);
  // The line keeps its 80 columns: characters of the name beyond them are lost.
  name = name.substr(0, kEntryWidth - kNameColumn);
  line.replace(kNameColumn, name.size(), name);
  line.resize(common::TrimRight(line).size());
  return line;
}

}  // namespace

std::string_view FieldValue(RunState& state, std::int16_t field) {
  LineStore& lines = state.Form->Lines;
  GotoLine(lines, field);
  const TextLine* line = lines.CurrentDocument.CurrentLine;
  if (line == nullptr) return {};
  return {line->Text.get() + line->Start, static_cast<std::size_t>(line->Length)};
}

std::string_view RecordKeyOf(std::string_view value) {
  return common::TrimRight(value.substr(0, kRecordKeyBound));
}

bool DdaTableIndex::Matches(std::uint64_t size, std::uint64_t stamp) {
  if (!in_step_ || size != size_) return false;
  if (!stamp_known_) {
    stamp_ = stamp;
    stamp_known_ = true;
  }
  return stamp == stamp_;
}

bool DdaTableIndex::InStepWith(platform::Env& env, platform::ReadableFile& table,
                               std::uint64_t* size, std::uint64_t* stamp) {
  platform::IoStatus status = table.Size(size);
  if (status.ok()) status = table.ModificationStamp(stamp);
  if (!status.ok()) common::FatalIoError(env, status);
  return Matches(*size, *stamp);
}

bool DdaTableIndex::InStepWithTable(platform::Env& env) {
  if (!in_step_) return false;  // the table is to be read in any case
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  return env.Stat(kTableName, &size, &stamp).ok() && Matches(size, stamp);
}

void DdaTableIndex::SyncWith(platform::Env& env, platform::ReadableFile& table) {
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  if (InStepWith(env, table, &size, &stamp)) return;

  names_.clear();
  in_step_ = false;
  const TableTail tail = ScanTail(env, table, size);
  common::TextReader reader(std::make_unique<common::BorrowedFile>(table), common::EndMark::kTrailingCtrlZ);
  while (!reader.AtEnd()) AddEntry(reader.ReadLine());
  if (!reader.status().ok()) common::FatalIoError(env, reader.status());
  in_step_ = true;
  size_ = size;
  stamp_ = stamp;
  stamp_known_ = true;
  content_end_ = tail.content_end;
  ends_with_line_end_ = tail.ends_with_line_end;
}

void DdaTableIndex::AddEntry(std::string_view line) {
  const std::string_view key = common::TrimRight(line.substr(0, kKeyLength));
  if (names_.find(key) != names_.end()) return;  // the first entry of a key wins
  const std::string_view name =
      line.size() > kNameColumn ? common::TrimRight(line.substr(kNameColumn)) : std::string_view();
  names_.emplace(key, name.substr(0, kNameBound));
}

bool FindDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index, std::int16_t key_field,
                 std::unique_ptr<platform::ReadableFile>* table_out) {
  state.RunStatus = dda_status::kOk;
  state.DdaFileName = "*.DDA";
  const std::string_view record_key =
      RecordKeyOf(FieldValue(state, key_field == 0 ? std::int16_t{1} : key_field));
  if (record_key.empty()) return false;

  if (!index.InStepWithTable(env)) {
    std::unique_ptr<platform::ReadableFile> table;
    if (!index.OpenTable(env, state, &table)) return false;
    if (table_out != nullptr) *table_out = std::move(table);
  }
  // A cut key that ends with a blank matches nothing: entry keys have lost their trailing blanks.
  const auto entry = index.names_.find(record_key.substr(0, kKeyLength));
  if (entry == index.names_.end()) return false;
  state.DdaFileName = entry->second;
  return true;
}

bool DdaTableIndex::OpenTable(platform::Env& env, RunState& state,
                              std::unique_ptr<platform::ReadableFile>* table_out) {
  std::unique_ptr<platform::ReadableFile> table;
  const platform::IoStatus opened = env.OpenForReading(kTableName, &table);
  if (!opened.ok()) {
    // Only a missing table is created: an existing one that cannot be read is not emptied.
    std::unique_ptr<platform::WritableFile> created;
    if (opened.code != platform::IoError::kNotFound || !env.Create(kTableName, &created).ok()) {
      common::WriteConsoleLine(env, "Error creating table: DDA.LST");
      state.RunStatus = dda_status::kFailure;
      return false;
    }
    (void)created->Close();
    in_step_ = false;
    return false;
  }
  SyncWith(env, *table);
  *table_out = std::move(table);
  return true;
}

void RegisterDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                     std::string_view key, std::string_view name,
                     std::unique_ptr<platform::ReadableFile> table) {
  state.RunStatus = dda_status::kOk;
  const std::string line = EntryLine(key.substr(0, kRecordKeyBound), name.substr(0, kNameBound));
  auto fail = [&] {
    common::WriteConsoleLine(env, "Error updating table: DDA.LST");
    state.RunStatus = dda_status::kFailure;
    index.in_step_ = false;
  };

  // The lookup's table, or the table checked by name, serves while it shows what the index
  // holds and nothing is to be cut off; otherwise the table is opened again by name.
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  bool known =
      table != nullptr ? index.InStepWith(env, *table, &size, &stamp) : index.InStepWithTable(env);
  table.reset();
  if (!known || index.content_end_ < index.size_) {
    known = env.OpenForReading(kTableName, &table).ok();
    if (known) {
      index.SyncWith(env, *table);
      table.reset();
      if (index.content_end_ < index.size_ && !env.Truncate(kTableName, index.content_end_).ok()) {
        return fail();
      }
    }
  }
  std::unique_ptr<platform::WritableFile> file;
  platform::IoStatus opened = env.OpenForAppending(kTableName, &file);
  // Only a missing table is created: creating an existing one would empty it.
  if (opened.code == platform::IoError::kNotFound) opened = env.Create(kTableName, &file);
  if (!opened.ok()) return fail();
  common::TextWriter writer(std::move(file));
  writer.WriteLine(line);
  const bool written = writer.Close().ok();

  // The table is now what the index knew plus this line, unless the write failed or the last
  // line had no line end (the entry then continues it). Its new stamp is taken at the next
  // check, which also shows a change someone else made meanwhile through the size.
  if (known && written && index.ends_with_line_end_) {
    index.size_ = index.content_end_ + line.size() + 2;
    index.stamp_known_ = false;
    index.content_end_ = index.size_;
    index.AddEntry(line);
    return;
  }
  index.in_step_ = false;
}

}  // namespace convert
