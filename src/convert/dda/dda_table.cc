// The DDA table: lookups through the in-memory index, appends of new entries.
#include "convert/dda/dda_table.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

#include "common/console.h"
#include "common/fatal.h"
#include "common/stand_in_files.h"
#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/linestore/field_value.h"

namespace convert {

namespace {

constexpr std::string_view kTableName = "DDA.lst";

std::string EntryLine(std::string_view key, std::string_view name) {
  std::string line(dda_entry::kWidth, ' ');
  key = key.substr(0, dda_entry::kKeyLength);
  line.replace(0, key.size(), key);
  // The line keeps its 80 columns: characters of the name beyond them are lost.
  name = name.substr(0, dda_entry::kWidth - dda_entry::kNameColumn);
  line.replace(dda_entry::kNameColumn, name.size(), name);
  line.resize(common::TrimRight(line).size());
  return line;
}

// Opens the table and reads it again unless the index is in step with it. A missing table is
// created empty; false when the table was not opened, with state.RunStatus kFailure after the
// message when it could neither be opened nor created.
bool OpenTable(platform::Env& env, RunState& state, DdaTableIndex& index,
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
    index.Invalidate();
    return false;
  }
  index.SyncWith(env, *table);
  *table_out = std::move(table);
  return true;
}

}  // namespace

bool FindDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index, std::int16_t key_field,
                 std::unique_ptr<platform::ReadableFile>* table_out) {
  state.RunStatus = dda_status::kOk;
  state.DdaFileName = "*.DDA";
  const std::string_view record_key =
      RecordKeyOf(FieldValue(state.Form->Lines, key_field == 0 ? std::int16_t{1} : key_field));
  if (record_key.empty()) return false;

  if (!index.InStepWithTable(env, kTableName)) {
    std::unique_ptr<platform::ReadableFile> table;
    if (!OpenTable(env, state, index, &table)) return false;
    if (table_out != nullptr) *table_out = std::move(table);
  }
  // A cut key that ends with a blank matches nothing: entry keys have lost their trailing blanks.
  const std::optional<std::string_view> name =
      index.Lookup(record_key.substr(0, dda_entry::kKeyLength));
  if (!name) return false;
  state.DdaFileName = *name;
  return true;
}

void RegisterDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                     std::string_view key, std::string_view name,
                     std::unique_ptr<platform::ReadableFile> table) {
  state.RunStatus = dda_status::kOk;
  const std::string line =
      EntryLine(key.substr(0, kRecordKeyBound), name.substr(0, kDdaFileNameBound));
  auto fail = [&] {
    common::WriteConsoleLine(env, "Error updating table: DDA.LST");
    state.RunStatus = dda_status::kFailure;
    index.Invalidate();
  };

  // The lookup's table, or the table checked by name, serves while it shows what the index
  // holds and nothing is to be cut off; otherwise the table is opened again by name.
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  bool known = table != nullptr ? index.InStepWith(env, *table, &size, &stamp)
                                : index.InStepWithTable(env, kTableName);
  table.reset();
  if (!known || index.HasTrailingEndMarks()) {
    known = env.OpenForReading(kTableName, &table).ok();
    if (known) {
      index.SyncWith(env, *table);
      table.reset();
      if (index.HasTrailingEndMarks() && !env.Truncate(kTableName, index.ContentEnd()).ok()) {
        return fail();
      }
    }
  }
  // Where the entry begins, so that a failed write can be taken back.
  std::uint64_t start = known ? index.ContentEnd() : 0;
  bool start_known = known || env.Stat(kTableName, &start, &stamp).ok();
  std::unique_ptr<platform::WritableFile> file;
  platform::IoStatus opened = env.OpenForAppending(kTableName, &file);
  // Only a missing table is created: creating an existing one would empty it.
  if (opened.code == platform::IoError::kNotFound) {
    opened = env.Create(kTableName, &file);
    start = 0;
    start_known = true;
  }
  if (!opened.ok()) return fail();
  common::TextWriter writer(std::move(file));
  writer.WriteLine(line);
  const platform::IoStatus written = writer.Close();
  if (!written.ok()) {
    // Half an entry would be a key without its file, or would run into the next entry: the
    // table is cut back to what it was, and the run ends as on any failed write.
    index.Invalidate();
    if (start_known) (void)env.Truncate(kTableName, start);
    common::FatalIoError(env, written);
  }

  // The table is now what the index knew plus this line, unless the last line had no line end
  // (the entry then continues it).
  if (known && index.EndsWithLineEnd()) {
    index.NoteAppend(line);
  } else {
    index.Invalidate();
  }
}

}  // namespace convert
