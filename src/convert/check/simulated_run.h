// The conversion acted out: the real run (RunConversion, with its merges) over the data directory,
// its writes held in memory, watched (RunObserver) to learn what it did with each form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/check/held_writes_env.h"
#include "convert/check/report_text.h"
#include "convert/check/run_survey.h"
#include "convert/state/run_observer.h"
#include "platform/env.h"
#include "storage/name_resolving_env.h"
#include "storage/name_table.h"

namespace convert {

// What one form's records did in a simulated run.
struct FormOutcome {
  std::string table;
  std::uint32_t handed = 0;   // records handed to their DDA file
  std::uint32_t created = 0;  // new DDA files
  std::uint32_t merged = 0;   // merges into an existing DDA file
  // Records whose DDA file could not be opened, created or replaced, and their first numbers.
  std::uint32_t dda_errors = 0;
  std::vector<std::uint32_t> dda_error_first;
};

struct SimulatedRun {
  int exit_code = 0;
  std::vector<FormOutcome> forms;  // the forms the run processed, in order
};

// Runs conversions over `disk` (the system's Env, names as on disk) with every write held in
// memory. The runs follow each other over the same held files, as convert 2 and then convert
// would. The programs' names reach the held files through one NameResolvingEnv on every system (the
// run's own, or env()'s where the run has none): it hands on names with "/" between directories,
// which the held files' directories are kept by.
class RunSimulator : private RunObserver {
 public:
  explicit RunSimulator(platform::Env& disk);
  RunSimulator(const RunSimulator&) = delete;
  RunSimulator& operator=(const RunSimulator&) = delete;

  // Runs "convert 2" (common mode) or "convert". `expected_records` sizes the progress line.
  // A run that ends the program (a runtime error, the break key) calls `on_exit` with its exit
  // code; the runtime error's text is then in held().StandardOutputText().
  SimulatedRun Run(bool common_mode, std::uint64_t expected_records, ProgressLine& progress);

  // The Env of the simulated runs (the program's names), and the writes it holds.
  platform::Env& env() { return names_; }
  HeldWritesEnv& held() { return held_; }
  void SetExitHandler(std::function<void(int)> on_exit) {
    held_.SetExitHandler(std::move(on_exit));
  }

 private:
  // The Env the runs are given.
  platform::Env& RunEnv();
  void FormStarted(std::string_view table) override;
  void RecordHanded(std::uint32_t record, std::string_view dda_file) override;
  void DdaFileFailed() override;

  HeldWritesEnv held_;
  storage::NameResolvingEnv names_;
  SimulatedRun* run_ = nullptr;
  bool common_mode_ = false;
  bool last_created_ = false;
  std::uint32_t last_record_ = 0;  // the number of the record last handed on
  storage::NameTable<bool> names_seen_;
  ProgressLine* progress_ = nullptr;
  std::uint64_t handed_ = 0;
  std::uint64_t expected_ = 0;
};

}  // namespace convert
