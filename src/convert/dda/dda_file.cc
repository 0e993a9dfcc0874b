// One record into its DDA file: lookup or new name, progress line, opens, key line, merge, and
// the registration of a new file or the replacement of the old one.
#include "convert/dda/dda_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "common/chars.h"
#include "common/console.h"
#include "common/short_str.h"
#include "common/stand_in_files.h"
#include "common/text_ops.h"
#include "convert/dda/serial_counter.h"

namespace convert {

namespace {

// "..", and the longer runs of points, with or without trailing blanks, that Windows also takes
// for a step out of the directory.
bool IsParentComponent(std::string_view part) {
  part = common::TrimRight(part);
  return part.size() >= 2 && part.find_first_not_of('.') == std::string_view::npos;
}

// A DDA table entry may name any file: only names that stay inside the data directory are used.
bool IsConfinedName(std::string_view name) {
  if (name.empty() || common::IsPathSeparator(name[0])) return false;
  if (name.size() >= 2 && name[1] == ':' && common::IsAsciiLetter(name[0])) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t stop = start;
    while (stop < name.size() && !common::IsPathSeparator(name[stop])) ++stop;
    if (IsParentComponent(name.substr(start, stop - start))) return false;
    if (stop == name.size()) return true;
    start = stop + 1;
  }
}

// The files the run reads or keeps besides the DDA files: the forms lists, the shared
// translation table, the DDA table and the serial counter by name; the data tables, memo files
// and translation tables that forms lists name by their endings.
constexpr std::string_view kRunFileNames[] = {"Common.lst", "DATA.LST", "Common.tbl", "DDA.LST",
                                              "SL.CNT"};
constexpr std::string_view kRunFileEndings[] = {".DBF", ".DBT", ".TNT"};

// Whether the name leads to one of the run's own files, as the file system takes it: "." and
// empty components stand for nothing, and trailing blanks and points, which Windows drops, are
// not counted.
bool IsRunFileName(std::string_view name) {
  // The path is never longer than the name: the name of a DDA file or of its temporary file, met
  // at every record, is built in place.
  std::array<char, kDdaFileNameBound + 1> in_place;
  std::string long_name;
  if (name.size() > in_place.size()) long_name.resize(name.size());
  char* const built = name.size() > in_place.size() ? long_name.data() : in_place.data();
  std::size_t length = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t stop = start;
    while (stop < name.size() && !common::IsPathSeparator(name[stop])) ++stop;
    const std::string_view part = name.substr(start, stop - start);
    if (!part.empty() && part != ".") {
      if (length > 0) built[length++] = '\\';
      std::copy(part.begin(), part.end(), built + length);
      length += part.size();
    }
    start = stop + 1;
  }
  while (length > 0 && (built[length - 1] == ' ' || built[length - 1] == '.')) --length;
  const std::string_view path(built, length);
  for (const std::string_view run_file : kRunFileNames) {
    if (common::SameFileName(path, run_file)) return true;
  }
  for (const std::string_view ending : kRunFileEndings) {
    if (path.size() >= ending.size() &&
        common::SameFileName(path.substr(path.size() - ending.size()), ending)) {
      return true;
    }
  }
  return false;
}

// "Record:", the number, "      Updating ", the name and "...".
constexpr std::size_t kProgressBound = 7 + 20 + 15 + kDdaFileNameBound + 3;

void ReportDdaFileError(platform::Env& env, RunState& state, std::string_view name) {
  common::WriteConsoleLine(env, "***" + std::string(name) + " - Error ***");
  if (state.Observer != nullptr) state.Observer->DdaFileFailed();
  common::PauseConsole(env, common::kDdaFileErrorPause);
  state.RunStatus = dda_status::kFailure;
}

}  // namespace

void UpdateDdaFile(platform::Env& env, RunState& state, DdaTableIndex& index,
                   std::int16_t key_field) {
  DdaFileUpdate update;
  // The DDA table as the lookup opened it, for the registration of a new file.
  std::unique_ptr<platform::ReadableFile> table;
  if (FindDdaFile(env, state, index, key_field, &table)) {
    table.reset();
  } else {
    if (!state.CommonMode) return;
    const std::optional<std::string> serial = NextSerialName(env, state);
    if (!serial) return;  // the counter could not be kept: no name, so the record is skipped
    state.DdaFileName = "DDA\\" + *serial + ".DDA";
    update.NewFile = true;
  }

  // Written at every record: built in place.
  common::ShortStr<kProgressBound> progress("Record:");
  char digits[20];
  const char* const digits_end = std::to_chars(digits, digits + sizeof digits, state.RecordNo).ptr;
  progress.Append(std::string_view(digits, static_cast<std::size_t>(digits_end - digits)));
  progress.Append("      Updating ");
  progress.Append(state.DdaFileName.view());
  progress.Append("...");
  common::WriteConsoleLine(env, progress);
  if (state.Observer != nullptr)
    state.Observer->RecordHanded(state.RecordNo, state.DdaFileName.view());

  update.TempName = TempName(state.DdaFileName);
  OpenDdaFile(env, state, update, DdaSlot::kDdaFile, state.DdaFileName);
  if (state.RunStatus != dda_status::kOk) return;
  if (!update.NewFile) {
    SkipOldKeyLine(env, state, update);
    OpenDdaFile(env, state, update, DdaSlot::kTempFile, update.TempName);
    if (state.RunStatus != dda_status::kOk) return;
  }
  WriteFieldLine(env, state, update, 0, key_field);
  MergeLines(env, state, update);
  if (update.NewFile) {
    // The entry is made only for a file written whole and closed.
    const platform::IoStatus closed = update.NewDdaFile->Close();
    if (!closed.ok()) AbandonDdaFile(env, state, update, closed);
    update.NewDdaFile.reset();
    RegisterDdaFile(env, state, index, update.RecordKey, state.DdaFileName, std::move(table));
  } else {
    ReplaceOldFile(env, state, update);
  }
}

void OpenDdaFile(platform::Env& env, RunState& state, DdaFileUpdate& update, DdaSlot slot,
                 std::string_view name) {
  state.RunStatus = dda_status::kOk;
  bool opened = false;
  if (IsConfinedName(name) && !IsRunFileName(name)) {
    if (slot == DdaSlot::kTempFile || update.NewFile) {
      std::unique_ptr<platform::WritableFile> file;
      opened = env.Create(name, &file).ok();
      if (opened) {
        (slot == DdaSlot::kTempFile ? update.TempFile : update.NewDdaFile) =
            std::make_unique<common::TextWriter>(std::move(file));
      }
    } else {
      opened = common::OpenWholeText(env, name, common::EndMark::kTrailingCtrlZ, &update.OldDdaFile)
                   .ok();
    }
  }
  if (!opened) ReportDdaFileError(env, state, name);
}

std::string TempName(std::string_view dda_file_name) {
  std::string temp(common::StripExtension(dda_file_name));
  temp += ".DD$";
  if (temp.size() > kDdaFileNameBound) temp.resize(kDdaFileNameBound);
  // The old file must never be emptied before it is read.
  if (common::SameFileName(temp, dda_file_name)) {
    temp = dda_file_name;
    temp += '$';
  }
  return temp;
}

void ReplaceOldFile(platform::Env& env, RunState& state, DdaFileUpdate& update) {
  update.OldDdaFile.reset();
  // Lines copied from the old file may still be buffered: a temporary file that did not reach
  // the disk whole must not replace the old one.
  const platform::IoStatus closed = update.TempFile->Close();
  if (!closed.ok()) AbandonDdaFile(env, state, update, closed);
  update.TempFile.reset();
  // The merged file keeps the old one's permission bits (and owner), not those of a new file: a
  // file made private stays so. Where they cannot be given, the merge goes on all the same.
  (void)env.CopyPermissions(state.DdaFileName.view(), update.TempName);
  // A rename refused (an immutable or foreign DDA file) leaves the old file as it was, which the
  // user must hear of: the merged content is lost with the temporary file.
  if (!env.Rename(update.TempName, state.DdaFileName).ok()) {
    (void)env.Remove(update.TempName);
    ReportDdaFileError(env, state, state.DdaFileName.view());
  }
}

}  // namespace convert
