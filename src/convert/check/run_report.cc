// The runs surveyed and acted out, and what they leave unwritten.
#include "convert/check/run_report.h"

#include <algorithm>
#include <utility>

namespace convert {
namespace {

// The forms the run processes (they get their "Processing" line) are matched in order.
void MatchOutcomes(RunReport& run) {
  // Advances only on a match, so one pass pairs both lists as long as they are in the same order.
  // With forms A converted, B missing and C converted, and outcomes for A and C, the result is A,
  // null, C.
  std::size_t next = 0;
  for (const FormFacts& form : run.facts.forms) {
    const bool processed =
        form.state == TableState::kConverted || form.state == TableState::kRefused;
    const FormOutcome* outcome = nullptr;
    if (processed && next < run.simulated.forms.size() &&
        run.simulated.forms[next].table == form.table) {
      // The pointer leads into run.simulated.forms: it dangles once that vector is changed, and a
      // copied RunReport would still point into the one it was copied from.
      outcome = &run.simulated.forms[next++];
    }
    // One entry is added for each form, null included, so outcomes and facts.forms share their
    // indexes.
    run.outcomes.push_back(outcome);
  }
}

}  // namespace

std::string RunName(bool common_mode) { return common_mode ? "convert 2" : "convert"; }

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return Grouped(n) + " " + std::string(n == 1 ? one : many);
}

std::string Where(const RunFacts& run, const FormFacts& form) {
  return RunName(run.common_mode) + ", " + run.list_name + " line " +
         std::to_string(form.list_line) + ": " + form.table;
}

std::uint64_t LiveRecords(const RunFacts& run) {
  std::uint64_t total = 0;
  for (const FormFacts& form : run.forms) total += form.live;
  return total;
}

std::vector<SkippedRecords> SkippedByReason(const RunFacts& run, const FormFacts& form,
                                            const FormOutcome* outcome) {
  std::vector<SkippedRecords> reasons;
  // A reason that counts no records is dropped, so a form written in full gives an empty list.
  const auto add = [&](std::string kind, std::string why, std::uint64_t n, bool error,
                       std::vector<std::uint32_t> first = {}) {
    if (n > 0) reasons.push_back({std::move(kind), std::move(why), n, std::move(first), error});
  };
  add("memo-file-missing", "memo file missing", form.memo_missing, true, form.memo_missing_first);
  add("records-unreadable", "unreadable", form.unreadable, true, form.unreadable_first);
  if (outcome != nullptr) {
    // The survey counts memo-missing and unreadable records as live too, so they come off before
    // the comparison with what was handed on. With 100 live, 3 memo-missing, 2 unreadable and 90
    // handed, 95 were loaded and 5 were not handed.
    const std::uint64_t loaded = form.live - form.memo_missing - form.unreadable;
    // The numbers are unsigned; the test keeps the difference from wrapping if more were handed
    // than the survey found loaded.
    const std::uint64_t not_handed = loaded > outcome->handed ? loaded - outcome->handed : 0;
    if (run.common_mode) {
      add("no-serial-name", "no serial name: SL.CNT cannot be updated", not_handed, true);
    } else {
      // An empty key has no DDA file either, but it is a reason of its own.
      const std::uint64_t empty = std::min<std::uint64_t>(form.empty_keys, not_handed);
      // Of 5 records not handed, 2 with empty keys leave 3 for the missing DDA file. The cap by
      // not_handed keeps that second difference from going below zero. Neither reason is an error,
      // unlike a missing serial name in the common run.
      add("empty-keys", "empty key", empty, false);
      add("keys-without-dda-file", "no DDA file for the key", not_handed - empty, false);
    }
    add("dda-file-errors", "DDA file cannot be opened, created or replaced", outcome->dda_errors,
        true, outcome->dda_error_first);
  }
  if (form.state == TableState::kConverted && outcome == nullptr) {
    add("records-not-processed", "not processed", form.live, true);
  }
  return reasons;
}

namespace {

// A template because record numbers are std::uint32_t and line numbers are int.
template <typename Number>
std::string Numbers(std::string_view one, std::string_view many, std::uint64_t count,
                    const std::vector<Number>& first) {
  // Without a known number there is no text at all, even when count is above 0.
  if (first.empty()) return "";
  std::string text(count == 1 ? one : many);
  text += ' ';
  for (std::size_t i = 0; i < first.size(); ++i) {
    // " and " comes before the last number only when the list is complete. With 45 records of
    // which five are known, the commas run on to the fifth and the line below adds " and 40 more".
    if (i > 0) text += i + 1 == first.size() && count == first.size() ? " and " : ", ";
    text += std::to_string(first[i]);
  }
  if (count > first.size()) text += " and " + Grouped(count - first.size()) + " more";
  return text;
}

}  // namespace

std::string RecordNumbers(std::uint64_t count, const std::vector<std::uint32_t>& first) {
  return Numbers("record", "records", count, first);
}

std::string LineNumbers(std::uint64_t count, const std::vector<int>& first) {
  return Numbers("line", "lines", count, first);
}

std::size_t ErrorCount(const std::vector<Problem>& problems) {
  return static_cast<std::size_t>(
      std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.error; }));
}

std::string ProblemsText(std::string_view title, const std::vector<Problem>& problems) {
  const std::size_t errors = ErrorCount(problems);
  std::string out = std::string(title) + ": " + Plural(errors, "error", "errors") + ", " +
                    Plural(problems.size() - errors, "warning", "warnings") + "\n";
  // Two passes put errors before warnings and keep the given order within each.
  for (const bool error : {true, false}) {
    for (const Problem& p : problems) {
      if (p.error != error) continue;
      out += std::string(error ? "  error    " : "  warning  ") + p.where + "\n";
      out += "           cause: " + p.cause + "\n";
      if (!p.action.empty()) out += "           to do: " + p.action + "\n";
    }
  }
  return out;
}

Problem FormProblem(const RunFacts& run, const FormFacts& form, bool error, std::string kind,
                    std::string cause, std::string action, std::uint64_t count,
                    std::vector<std::uint32_t> records) {
  // The place is kept twice: as one text for people in `where`, and in separate fields that
  // ProblemsJson writes for scripts.
  Problem problem(error, std::move(kind), Where(run, form), std::move(cause), std::move(action));
  problem.run = RunName(run.common_mode);
  problem.list = run.list_name;
  problem.line = form.list_line;
  problem.table = form.table;
  problem.count = count;
  problem.records = std::move(records);
  return problem;
}

Problem ListProblem(const RunFacts& run, bool error, std::string kind, std::string cause,
                    std::string action) {
  // Line, table, count and records keep their empty defaults, so ProblemsJson leaves them out.
  Problem problem(error, std::move(kind), RunName(run.common_mode) + ", " + run.list_name,
                  std::move(cause), std::move(action));
  problem.run = RunName(run.common_mode);
  problem.list = run.list_name;
  return problem;
}

std::string ProblemsJson(const std::vector<Problem>& problems) {
  std::vector<std::string> items;
  for (const Problem& p : problems) {
    JsonObject item;
    item.AddString("severity", p.error ? "error" : "warning")
        .AddString("kind", p.kind)
        .AddString("where", p.where)
        .AddString("cause", p.cause);
    if (!p.action.empty()) item.AddString("action", p.action);
    if (!p.run.empty()) item.AddString("run", p.run);
    if (!p.list.empty()) item.AddString("list", p.list);
    if (p.line > 0) item.AddNumber("line", p.line);
    if (!p.table.empty()) item.AddString("table", p.table);
    if (p.count > 0) item.AddNumber("count", static_cast<std::int64_t>(p.count));
    if (!p.records.empty()) {
      std::vector<std::string> numbers;
      for (const std::uint32_t record : p.records) numbers.push_back(std::to_string(record));
      item.Add("records", JsonArray(numbers));
    }
    items.push_back(item.Close());
  }
  return JsonArray(items);
}

void EndWhereARunWouldEnd(RunActor& actor, platform::Env& disk, ProgressLine& progress,
                          std::string what, std::string after) {
  // The handler keeps references to disk and progress, which must therefore live as long as the
  // actor can run; the two texts are moved into it.
  actor.SetExitHandler([&disk, &progress, what = std::move(what), after = std::move(after)](
                           int code, const std::string& message) {
    // Comes first, so that the message does not land on the progress line.
    progress.Clear();
    // Code 255 returns without a message and without the Exit(1) below.
    if (code == 255) return;
    static_cast<void>(disk.WriteStandardOutput(what +
                                               ": the runs would end the program with exit code " +
                                               std::to_string(code) + ": " + message + after));
    disk.Exit(1);
  });
}

RunActor::RunActor(platform::Env& disk)
    : survey_held_(disk, HeldWritesEnv::SystemNames()),
      survey_env_(survey_held_),
      simulator_(disk) {}

void RunActor::SetExitHandler(std::function<void(int code, const std::string& message)> on_exit) {
  const auto handler = [this, on_exit](int code) {
    // One handler serves both layers, so the message joins what each holds of standard output, the
    // survey's first.
    on_exit(code, survey_held_.StandardOutputText() + simulator_.held().StandardOutputText());
  };
  survey_held_.SetExitHandler(handler);
  simulator_.SetExitHandler(handler);
}

void RunActor::ActOut(bool common_mode, ProgressLine& progress, RunReport& run) {
  // The survey has to come first: its live records are the total that the simulator gets for its
  // progress.
  run.facts = SurveyRun(survey_env_, common_mode, progress);
  // Besides erasing the line, this lets the simulator's first count show at once.
  progress.Clear();
  run.simulated = simulator_.Run(common_mode, LiveRecords(run.facts), progress);
  // MatchOutcomes appends, and pointers from an earlier use of this report would lead into the
  // replaced simulated forms.
  run.outcomes.clear();
  MatchOutcomes(run);
}

}  // namespace convert
