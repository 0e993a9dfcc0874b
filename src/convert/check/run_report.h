// One run surveyed and acted out: the facts of its forms, what the run did with each, and the
// records it does not write, by reason. Both --check and --verify report from these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/check/held_writes_env.h"
#include "convert/check/report_text.h"
#include "convert/check/run_survey.h"
#include "convert/check/simulated_run.h"
#include "platform/env.h"
#include "storage/name_resolving_env.h"

namespace convert {

struct RunReport {
  RunFacts facts;
  SimulatedRun simulated;
  // The simulated outcome of each surveyed form (null for a form the run does not process).
  std::vector<const FormOutcome*> outcomes;
};

// "convert 2" or "convert".
std::string RunName(bool common_mode);
// "1 record" or "2 records": the number grouped, then the word that fits it.
std::string Plural(std::uint64_t n, std::string_view one, std::string_view many);
// Where a form stands: "convert 2, Common.lst line 2: CLIENTS.DBF".
std::string Where(const RunFacts& run, const FormFacts& form);
// The live records of every form the run reads.
std::uint64_t LiveRecords(const RunFacts& run);

// Records of a form that the run does not write, for one reason.
struct SkippedRecords {
  std::string kind;  // the code of the problem it makes (Problem::kind)
  std::string reason;
  std::uint64_t count = 0;
  std::vector<std::uint32_t> first;  // the first record numbers, where they are known
  bool error = false;                // lost through an error; otherwise as the runs always skip
};

// The records of `form` that the run does not write, by reason, in a fixed order.
std::vector<SkippedRecords> SkippedByReason(const RunFacts& run, const FormFacts& form,
                                            const FormOutcome* outcome);

// "records 3, 7 and 9", "records 3, 7, 9, 12, 15 and 40 more": the numbers of `count` records
// of which `first` are known; empty when none is.
std::string RecordNumbers(std::uint64_t count, const std::vector<std::uint32_t>& first);
// The same for lines of a file: "line 4", "lines 4, 9 and 12".
std::string LineNumbers(std::uint64_t count, const std::vector<int>& first);

// A problem a report lists: an error (the runs lose or refuse data) or a warning.
struct Problem {
  Problem(bool is_error, std::string kind_code, std::string place, std::string why,
          std::string what_to_do)
      : error(is_error),
        kind(std::move(kind_code)),
        where(std::move(place)),
        cause(std::move(why)),
        action(std::move(what_to_do)) {}

  bool error = false;
  // A stable code of the kind of problem ("table-missing"), for scripts; the man page lists them.
  std::string kind;
  std::string where;
  std::string cause;
  std::string action;  // what to do; may be empty
  // Where it stands, for scripts: the run ("convert 2", "convert"), its forms list and the line
  // there, the table; empty or 0 where the problem has none (the data directory, the room).
  std::string run;
  std::string list;
  int line = 0;
  std::string table;
  std::uint64_t count = 0;             // the records or lines it concerns; 0 when it counts none
  std::vector<std::uint32_t> records;  // the first record numbers it concerns, where known
};

// A problem of one form of a run, placed at the form's line of the forms list.
Problem FormProblem(const RunFacts& run, const FormFacts& form, bool error, std::string kind,
                    std::string cause, std::string action, std::uint64_t count = 0,
                    std::vector<std::uint32_t> records = {});
// A problem of a run's forms list itself.
Problem ListProblem(const RunFacts& run, bool error, std::string kind, std::string cause,
                    std::string action);

std::size_t ErrorCount(const std::vector<Problem>& problems);
// "<title>: N errors, M warnings", then each problem, errors first: where it stands, its cause
// and, where there is one, what to do.
std::string ProblemsText(std::string_view title, const std::vector<Problem>& problems);
// The problems as a JSON array of objects: severity, kind, where, cause and, where they have
// them, action, run, list, line, table, count and records.
std::string ProblemsJson(const std::vector<Problem>& problems);

// Acts the runs out over `disk` (names as they stand on disk), convert 2 first: each run is
// surveyed on a holding-only layer of its own and then run on the simulator's, where the runs
// follow each other over the same held files.
class RunActor;

// A run acted out that would end the program (a runtime error) ends the report with exit code 1:
// `what` ("convert --check") + ": the runs would end the program with exit code N: " + the run's
// message + `after`, on standard output. The break key ends it as the break key does.
void EndWhereARunWouldEnd(RunActor& actor, platform::Env& disk, ProgressLine& progress,
                          std::string what, std::string after);

class RunActor {
 public:
  explicit RunActor(platform::Env& disk);
  RunActor(const RunActor&) = delete;
  RunActor& operator=(const RunActor&) = delete;

  // A run that ends the program (a runtime error, the break key) calls `on_exit` with its exit
  // code and, for a runtime error, its message; `on_exit` should end the program itself.
  void SetExitHandler(std::function<void(int code, const std::string& message)> on_exit);
  // Surveys and acts out the next run.
  void ActOut(bool common_mode, ProgressLine& progress, RunReport& run);
  RunSimulator& simulator() { return simulator_; }

 private:
  HeldWritesEnv survey_held_;
  storage::NameResolvingEnv survey_env_;
  RunSimulator simulator_;
};

}  // namespace convert
