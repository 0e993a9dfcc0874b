// The simulated run, and what it tells of what it does.
#include "convert/check/simulated_run.h"

#include <string>
#include <vector>

#include "convert/driver/conversion_run.h"
#include "convert/state/run_state.h"
#include "platform/default_env.h"

namespace convert {

RunSimulator::RunSimulator(platform::Env& disk)
    : held_(disk, HeldWritesEnv::SystemNames()), names_(held_) {
  // The holding-only layer holds every write already; written through to it, the run meets whatever
  // the disk would refuse at the record that meets it, as a run that writes through does, and says
  // so there.
  held_.SetVariable(std::string(kWriteBackVariable), "0");
}

platform::Env& RunSimulator::RunEnv() {
  // Where the system tells case apart, the run resolves its names itself against what the layer
  // below lists, the held files here; a second name layer under it would resolve each name
  // again, against its own listing of the same tens of thousands of names. Elsewhere the run hands
  // its names on as they are, and names_ gives them the held files' separators.
  if (platform::SystemNamesIgnoreCase()) return names_;
  return held_;
}

void RunSimulator::FormStarted(std::string_view table) { run_->forms.emplace_back().table = table; }

void RunSimulator::RecordHanded(std::uint32_t record, std::string_view dda_file) {
  if (run_->forms.empty()) return;
  FormOutcome& form = run_->forms.back();
  last_record_ = record;
  ++form.handed;
  // Data mode never makes a file; common mode makes one for the first record of each name.
  last_created_ = false;
  if (common_mode_) (void)names_seen_.Get(dda_file, &last_created_);
  ++(last_created_ ? form.created : form.merged);
  if (progress_ != nullptr) {
    progress_->Show(common_mode_ ? "simulating convert 2" : "simulating convert", ++handed_,
                    expected_);
  }
}

void RunSimulator::DdaFileFailed() {
  if (run_->forms.empty() || run_->forms.back().handed == 0) return;
  FormOutcome& form = run_->forms.back();
  ++form.dda_errors;
  NoteRecordNumber(form.dda_error_first, last_record_);
  --(last_created_ ? form.created : form.merged);
}

SimulatedRun RunSimulator::Run(bool common_mode, std::uint64_t expected_records,
                               ProgressLine& progress) {
  SimulatedRun run;
  run_ = &run;
  common_mode_ = common_mode;
  names_seen_.Clear();
  progress_ = &progress;
  handed_ = 0;
  expected_ = expected_records;
  RunState state;
  state.Observer = this;
  const std::vector<std::string_view> args =
      common_mode ? std::vector<std::string_view>{"2"} : std::vector<std::string_view>{};
  run.exit_code = RunConversion(RunEnv(), state, args);
  run_ = nullptr;
  progress_ = nullptr;
  progress.Clear();
  return run;
}

}  // namespace convert
