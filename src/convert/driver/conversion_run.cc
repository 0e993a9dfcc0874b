// The main loop of convert: banner, mode, forms list, and the per-form and per-record loops.
#include "convert/driver/conversion_run.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/chars.h"
#include "common/console.h"
#include "common/fatal.h"
#include "common/open_limit_env.h"
#include "common/program_info.h"
#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/dda/dda_file.h"
#include "convert/dda/dda_table.h"
#include "convert/driver/form_walk.h"
#include "convert/driver/forms_list.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "storage/name_resolving_env.h"
#include "storage/program_names_env.h"
#include "storage/write_back_env.h"

namespace convert {
namespace {

// Erases the file of that name in each spelling that a disk telling case apart may hold (copies
// mixed from elsewhere): a stale one left behind would be found in place of the new one. Each
// erase takes the next spelling; a name of n letters has at most 2^n of them. Failures are
// ignored.
void EraseEverySpelling(platform::Env& env, std::string_view name) {
  const auto letters = std::count_if(name.begin(), name.end(), common::IsAsciiLetter);
  for (long spelling = 0; spelling < (1L << letters); ++spelling) {
    if (!env.Remove(name).ok()) return;
  }
}

// The run's steps of a form: its banner, and each record loaded taken to its DDA file.
class ConvertingSteps : public FormSteps {
 public:
  ConvertingSteps(platform::Env& env, RunState& state, DdaTableIndex& index)
      : env_(env), state_(state), index_(index) {}

  void Opened() override {
    common::WriteConsoleLine(env_, "*** Processing file " + state_.DataFileName.str() + " ***");
    if (state_.Observer != nullptr) state_.Observer->FormStarted(state_.DataFileName.view());
  }
  void NoMemoryForLines() override {
    common::WriteConsoleAtHome(env_, "Not enough memory.");
    common::PauseConsole(env_, common::kNoMemoryPause);
  }
  void RecordFetched(std::uint32_t) override {
    if (state_.RunStatus == values_status::kLoaded) {
      UpdateDdaFile(env_, state_, index_, state_.KeyField);
    }
  }

 private:
  platform::Env& env_;
  RunState& state_;
  DdaTableIndex& index_;
};

// Reads the next forms-list line and converts the form it names, if any. False when the run ends
// here.
bool RunFormsListLine(platform::Env& env, RunState& state, common::TextReader& forms_list,
                      DdaTableIndex& index) {
  const std::string_view line = common::TrimRight(forms_list.ReadLine());
  if (!forms_list.status().ok()) {
    common::WriteConsoleLine(env, "*** Forms list file error ***");
    return false;
  }
  state.KeyField = 1;
  if (line.empty() || line[0] == ' ' || line[0] == '*') return true;
  state.DataFileName = ParseFormsEntry(state, line);
  if (!TableHasData(env, state.DataFileName)) return true;
  ConvertingSteps steps(env, state, index);
  return WalkForm(env, state, steps) == FormEnd::kDone;
}

// The run itself, every file operation going to `env`. `*lock` holds the data directory from the
// start on: the caller keeps it until what the run wrote is on disk.
int Convert(platform::Env& env, RunState& state, std::span<const std::string_view> args,
            std::unique_ptr<platform::DirectoryLock>* lock) {
  state.CommonMode = false;
  common::StartScreen(env);
  common::WriteConsoleLine(env, "Data Files Conversion Program ");
  common::WriteConsoleLine(env, "------------------------------");
  common::WriteConsoleLine(env, "");
  if (!HoldDataDirectory(env, lock)) return kDirectoryInUseExitCode;
  for (const std::string_view arg : args) {
    if (arg == "2") {
      state.CommonMode = true;
      common::WriteConsoleLine(env, "Converting Common Data Files");
      EraseEverySpelling(env, "DDA.LST");
      EraseEverySpelling(env, "SL.CNT");
    } else {
      common::WriteConsoleLine(env, "Converting Data Files");
    }
  }

  const std::string list_name = state.CommonMode ? "Common.lst" : "DATA.LST";
  std::unique_ptr<platform::ReadableFile> list_file;
  if (!env.OpenForReading(list_name, &list_file).ok()) {
    common::WriteConsoleLine(env, "*** File (" + list_name + ") not found ***");
    return 0;
  }
  common::TextReader forms_list(std::move(list_file), common::EndMark::kCtrlZ);
  // One index of "DDA.LST" serves the whole run, so that a lookup costs no scan of the file.
  DdaTableIndex index;
  while (true) {
    const bool at_end = forms_list.AtEnd();
    // A failure met by the end test is an unexpected one; one met by a line read has a message.
    if (!forms_list.status().ok()) common::FatalIoError(env, forms_list.status());
    if (at_end) return 0;
    state.RunStatus = kRunStatusOk;
    state.TopLine = 0;
    state.Form.emplace(state.FormMemoryBytes);
    const bool go_on = RunFormsListLine(env, state, forms_list, index);
    // Freeing the scope closes the table file too, whichever way the form ended.
    state.Form.reset();
    if (!go_on) return 0;
  }
}

// The memory that holds the run's DDA files, DDA.LST and SL.CNT: the number in the environment
// variable kWriteBackVariable, else the default. 0 writes every change through at once. Nullopt
// when the variable holds anything but decimal digits of a number in range.
std::optional<std::uint64_t> WriteBackBudget(platform::Env& env) {
  const std::optional<std::string> given = env.Variable(kWriteBackVariable);
  if (!given) return storage::WriteBackEnv::kDefaultBudgetBytes;
  const char* end = given->data() + given->size();
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(given->data(), end, value);
  // from_chars takes a leading minus sign for no unsigned type, and no blank or plus sign.
  if (given->empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return value;
}

// The written files in memory: the serial counter reaches the disk before the DDA files it
// names, the DDA table after them, and a DDA file that exists is replaced through its own
// temporary name. `top` is the Env the run works through, for the fatal path and the break key;
// `*changed` is set when a DDA file that another program changed meanwhile was left as it stands.
storage::WriteBackEnv::Options DdaWriteBack(std::uint64_t budget, platform::Env*& top,
                                            bool* changed) {
  storage::WriteBackEnv::Options options;
  options.budget_bytes = budget;
  options.rank = [](std::string_view name) {
    if (common::SameFileName(name, "SL.CNT")) return storage::WriteBackEnv::Rank::kFirst;
    if (common::SameFileName(name, "DDA.LST")) return storage::WriteBackEnv::Rank::kLast;
    return storage::WriteBackEnv::Rank::kNormal;
  };
  options.temp_name = [](std::string_view name) { return TempName(name); };
  // The data mode reads every DDA file once, one at a record.
  options.read_ahead = [](std::string_view dir) { return common::SameFileName(dir, "DDA"); };
  options.on_failure = [&top](platform::IoStatus status) { common::FatalIoError(*top, status); };
  options.between_files = [&top] { common::CheckBreakKey(*top); };
  // As a merge reports a rename that is refused: the DDA file's name as the DDA table gives it.
  options.on_refused = [&top](std::string_view name) {
    std::string shown(name);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    common::WriteConsoleLine(*top, "***" + shown + " - Error ***");
    common::PauseConsole(*top, common::kDdaFileErrorPause);
  };
  // The same line, and the run is not done: another program's lines are kept, the record's are not
  // in the file.
  options.on_changed = [on_refused = options.on_refused, changed](std::string_view name) {
    on_refused(name);
    *changed = true;
  };
  return options;
}

// Success is durable: what the run wrote is on the disk before the program says it is done. A
// system without syncs has nothing to ask; a directory that is not there holds nothing written.
void MakeDurable(platform::Env& env) {
  for (const std::string_view dir : {"", "DDA"}) {
    const platform::IoStatus synced = env.SyncFileSystem(dir);
    if (!synced.ok() && synced.code != platform::IoError::kNotSupported &&
        synced.code != platform::IoError::kPathNotFound &&
        synced.code != platform::IoError::kNotFound) {
      common::FatalIoError(env, synced);
    }
  }
}

}  // namespace

bool HoldDataDirectory(platform::Env& env, std::unique_ptr<platform::DirectoryLock>* lock) {
  // Two runs at once would give one serial name to two keys and enter keys twice.
  const platform::IoStatus locked = env.LockCurrentDirectory(lock);
  if (locked.code == platform::IoError::kInUse) {
    common::WriteConsoleLine(env, "*** Data directory in use by another conversion ***");
    return false;
  }
  if (!locked.ok()) common::FatalIoError(env, locked);
  return true;
}

int RunConversion(platform::Env& env, RunState& state, std::span<const std::string_view> args,
                  std::string_view program) {
  const std::optional<std::uint64_t> given = WriteBackBudget(env);
  if (!given) {
    // A mistyped budget must not start a run with another one.
    return common::ReportUsageError(env, program,
                                    std::string(kWriteBackVariable) +
                                        " must be a decimal number of bytes, not \"" +
                                        env.Variable(kWriteBackVariable).value_or("") + "\"");
  }
  // Few files allowed open: the write-back's own handles (files kept open, read ahead, written two
  // at a time) could meet the limit where the run that writes through meets none.
  const std::int64_t open_files = env.OpenFileLimit();
  if (*given == 0 || (open_files >= 0 && open_files < kWriteBackOpenFiles)) {
    const std::unique_ptr<platform::Env> names = storage::MakeProgramNamesEnv(env);
    common::OpenLimitEnv guarded(*names);
    std::unique_ptr<platform::DirectoryLock> lock;
    const int code = Convert(guarded, state, args, &lock);
    if (code == 0) MakeDurable(guarded);
    return code;
  }
  platform::Env* top = &env;
  bool changed = false;
  storage::WriteBackEnv held(env, DdaWriteBack(*given, top, &changed));
  // The run's names are resolved against the files as held, new ones included, and on every
  // system, so that the layer knows each file by its one name on disk.
  storage::NameResolvingEnv names(held);
  common::OpenLimitEnv guarded(names);
  top = &guarded;
  // Held until the write-back is durable: a second run must not read what this one is writing.
  std::unique_ptr<platform::DirectoryLock> lock;
  const int code = Convert(guarded, state, args, &lock);
  const platform::IoStatus written = held.Finish();
  if (!written.ok()) common::FatalIoError(guarded, written);
  if (code == 0) MakeDurable(guarded);
  // A DDA file changed by another program during the run does not hold this run's records: the
  // run ends as when a file is in use elsewhere, with every other file written back.
  if (changed) common::FatalIoError(guarded, platform::IoStatus::Error(platform::IoError::kInUse));
  return code;
}

}  // namespace convert
