// The simulated run and the reading of its console.
#include "convert/check/simulated_run.h"

#include <charconv>
#include <string>
#include <vector>

#include "convert/driver/conversion_run.h"
#include "convert/state/run_state.h"

namespace convert {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

RunSimulator::RunSimulator(platform::Env& disk)
    : held_(disk, HeldWritesEnv::SystemNames()), names_(held_) {
  held_.SetConsoleSink([this](std::string_view bytes) { TakeConsole(bytes); });
  // The held end holds every write already; written through to it, the run meets whatever the
  // disk would refuse at the record that meets it, as a run that writes through does, and says
  // so on the console there.
  held_.SetVariable(std::string(kWriteBackVariable), "0");
}

void RunSimulator::TakeConsole(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    TakeLine(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
  }
  pending_.erase(0, start);
}

// The lines the run writes for what it does: "*** Processing file X ***" starts a form,
// "Record:N      Updating NAME..." hands a record to a DDA file, "***NAME - Error ***" says that
// the file did not open or could not be replaced.
void RunSimulator::TakeLine(std::string_view line) {
  if (run_ == nullptr) return;
  constexpr std::string_view kProcessing = "*** Processing file ";
  constexpr std::string_view kUpdating = "      Updating ";
  if (StartsWith(line, kProcessing) && EndsWith(line, " ***")) {
    FormOutcome& form = run_->forms.emplace_back();
    form.table = line.substr(kProcessing.size(), line.size() - kProcessing.size() - 4);
    return;
  }
  if (run_->forms.empty()) return;
  FormOutcome& form = run_->forms.back();
  if (StartsWith(line, "Record:")) {
    const std::size_t at = line.find(kUpdating);
    if (at == std::string_view::npos || !EndsWith(line, "...")) return;
    const std::size_t from = at + kUpdating.size();
    const std::string_view name = line.substr(from, line.size() - from - 3);
    const std::string_view number = line.substr(7, at - 7);
    last_record_ = 0;
    std::from_chars(number.data(), number.data() + number.size(), last_record_);
    ++form.handed;
    // Data mode never makes a file; common mode makes one for the first record of each name.
    last_created_ = common_mode_ && names_seen_.emplace(name).second;
    ++(last_created_ ? form.created : form.merged);
    if (progress_ != nullptr) {
      progress_->Show(common_mode_ ? "simulating convert 2" : "simulating convert", ++handed_,
                      expected_);
    }
    return;
  }
  if (StartsWith(line, "***") && EndsWith(line, " - Error ***") && form.handed > 0) {
    ++form.dda_errors;
    NoteRecordNumber(form.dda_error_first, last_record_);
    --(last_created_ ? form.created : form.merged);
  }
}

SimulatedRun RunSimulator::Run(bool common_mode, std::uint64_t expected_records,
                               ProgressLine& progress) {
  SimulatedRun run;
  run_ = &run;
  common_mode_ = common_mode;
  names_seen_.clear();
  progress_ = &progress;
  handed_ = 0;
  expected_ = expected_records;
  RunState state;
  const std::vector<std::string_view> args =
      common_mode ? std::vector<std::string_view>{"2"} : std::vector<std::string_view>{};
  run.exit_code = RunConversion(names_, state, args);
  TakeConsole("\n");
  pending_.clear();
  run_ = nullptr;
  progress_ = nullptr;
  progress.Clear();
  return run;
}

}  // namespace convert
