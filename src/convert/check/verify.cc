// The comparison of the simulated runs' files with the disk's.
#include "convert/check/verify.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_info.h"
#include "convert/check/report_text.h"
#include "convert/check/run_report.h"
#include "convert/check/simulated_run.h"
#include "convert/dda/dda_table_index.h"
#include "platform/whole_file_io.h"
#include "storage/name_resolving_env.h"

namespace convert {
namespace {

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWhole(platform::Env& env, std::string_view name) {
  std::string bytes;
  // A file that is absent and one whose read fails both come back as nullopt, so the comparison
  // treats them alike.
  if (!platform::ReadWholeFile(env, name, &bytes).ok()) return std::nullopt;
  return bytes;
}

// The entries of the DDA table `name` of `env` in order, as the run reads them: key and name
// (empty lines make no entry here: they name no file).
std::vector<std::pair<std::string, std::string>> Entries(platform::Env& env,
                                                         std::string_view name) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::unique_ptr<platform::ReadableFile> table;
  // A table that does not open gives an empty list rather than an error; the byte comparison of
  // DDA.LST in RunVerify is what shows its absence on one side.
  if (!env.OpenForReading(name, &table).ok()) return entries;
  // The result of the read is dropped on purpose: the entries gathered before a read error are
  // still returned, and their files still compared.
  static_cast<void>(ReadDdaTableLines(*table, [&entries](std::string_view line) {
    if (line.empty()) return;
    const DdaEntry entry = EntryOfLine(line);
    entries.emplace_back(entry.key, entry.name);
  }));
  return entries;
}

// One file that does not match. `expected` is the simulated run's line and `found` the disk's,
// each as Shown gives it; the side that has no such line stays empty.
struct Difference {
  std::string key;
  std::string name;
  std::size_t line = 0;  // from 1; 0 for a missing file
  std::string what;
  std::string expected;
  std::string found;
};

// Splits at CR LF pairs, the views pointing into `bytes`, which must outlive them. A lone LF stays
// inside its line, and a last line gives the same element with or without its CR LF: "a\r\nb" and
// "a\r\nb\r\n" both give "a", "b".
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    lines.push_back(bytes.substr(0, end));
    // Without this test a last line that has no CR LF would add 2 to npos, which wraps to 1, and
    // the loop would go on from the second character.
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 2);
  }
  return lines;
}

// A line as the report shows it: without the CR and LF characters at its end (a line ended by a
// lone LF, or the last line of a file).
std::string Shown(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// The first difference of `found` (the disk) from `expected` (the simulated run); nullopt when
// they are the same bytes.
std::optional<Difference> Compare(std::string key, std::string name,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& found) {
  // Two nullopts are equal as well, so a name that can be read on neither side counts as matching.
  if (expected == found) return std::nullopt;
  Difference d;
  d.key = std::move(key);
  d.name = std::move(name);
  if (!found) {
    d.what = "missing file";
    return d;
  }
  if (!expected) {
    d.what = "file the runs do not make";
    return d;
  }
  const std::vector<std::string_view> want = Lines(*expected);
  const std::vector<std::string_view> have = Lines(*found);
  std::size_t i = 0;
  while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
  // The loop stops at the first unequal line or at the end of the shorter file, so this is that
  // line's number from 1, or one past the shorter file's last line.
  d.line = i + 1;
  if (i < want.size() && i < have.size()) {
    d.expected = Shown(want[i]);
    d.found = Shown(have[i]);
    // The raw lines differ here, so if they look the same once trimmed, the difference lies in CR
    // or LF characters at their end: "abc\r\n" against "abc\n" splits into "abc" and "abc\n", both
    // shown as "abc".
    d.what = d.expected == d.found ? "other line ends" : "other text";
  } else if (i < have.size()) {
    d.what = "extra lines";
    d.found = Shown(have[i]);
  } else if (i < want.size()) {
    d.what = "lines missing";
    d.expected = Shown(want[i]);
  } else {
    // Every split line is equal though the bytes are not: one file lacks the CR LF after its last
    // line. For "a\r\n" against "a" the line reported is 2, just past the text.
    d.what = "other line ends";
  }
  return d;
}

// What a failed conversion asks of the user, whatever failed.
constexpr const char* kRedo =
    "convert --check tells the cause and what to do; then run convert 2 and convert again";

// What kept records of the run from being converted (errors), and what the run skips as it
// always does (warnings).
void RunRecordProblems(const RunReport& run, std::vector<Problem>& problems) {
  const RunFacts& facts = run.facts;
  const std::string name = RunName(facts.common_mode);
  if (!facts.list_found) {
    problems.push_back(ListProblem(
        facts, true, "forms-list-missing",
        "the forms list " + facts.list_name + " is missing: " + name +
            " converts nothing, there is nothing to verify",
        "put " + facts.list_name + " in the data directory, then run convert 2 and convert"));
    // With no forms list there are no forms to go through, and the one error is enough to keep the
    // result from being verified.
    return;
  }
  // Unlike a missing list, this does not end the function: the forms read before the failure are
  // still reported below.
  if (!facts.list_readable) {
    problems.push_back(ListProblem(facts, true, "forms-list-unreadable",
                                   "the forms list cannot be read to its end: the forms after the "
                                   "last line read are not converted",
                                   kRedo));
  }
  // Walked by index because outcomes[i] must belong to forms[i]; the survey and the simulated run
  // are kept as two parallel lists.
  for (std::size_t i = 0; i < facts.forms.size(); ++i) {
    const FormFacts& form = facts.forms[i];
    // Errors carry the advice to redo the conversion; warnings carry none, as they ask nothing of
    // the user.
    const auto add = [&](bool error, std::string kind, std::string cause, std::uint64_t count = 0,
                         std::vector<std::uint32_t> records = {}) {
      problems.push_back(FormProblem(facts, form, error, std::move(kind), std::move(cause),
                                     error ? kRedo : "", count, std::move(records)));
    };
    // Each `continue` goes on to the next form, past the translation and record checks, which mean
    // something just for a form that is converted. kConverted alone leaves the switch and reaches
    // them.
    switch (form.state) {
      case TableState::kMissing:
        add(true, "table-missing", "the listed table is missing: none of its records is converted");
        continue;
      case TableState::kNotOpenable:
        add(true, "table-not-openable",
            "the listed table cannot be opened for reading: none of its records is converted");
        continue;
      // A warning, not an error: an empty table holds no record that could have been lost, so the
      // result can still be verified.
      case TableState::kEmpty:
        add(false, "table-empty", "the listed table is empty (0 bytes): no record");
        continue;
      case TableState::kRefused:
        add(true, "table-refused",
            "the table is refused: " + form.refusal + "; none of its records is converted");
        continue;
      case TableState::kStopsRun:
        add(true, "table-stops-run",
            "the run ends at this form: its records, and those of the forms after it, are not "
            "converted");
        continue;
      case TableState::kConverted:
        break;
    }
    if (!form.translation_found) {
      add(true, "translation-missing",
          "the translation table " + form.translation +
              " is missing: no value is converted, the DDA files get only their key line");
    } else if (!form.section_found) {
      // Reached when the table exists, so a missing file is not reported a second time as an empty
      // section. The section number comes from the form in common mode; in data mode the message
      // names section 1.
      add(true, "section-empty",
          "the translation table " + form.translation + " has no line of section " +
              std::to_string(facts.common_mode ? form.section : 1) + ": no value is converted");
    }
    for (const SkippedRecords& skipped : SkippedByReason(facts, form, run.outcomes[i])) {
      // `count` covers all the records skipped for this reason, while `first` holds the few
      // numbers noted; where no number is known the text is empty and the brackets are left out.
      const std::string numbers = RecordNumbers(skipped.count, skipped.first);
      add(skipped.error, skipped.kind,
          Plural(skipped.count, "record", "records") +
              (skipped.error ? " not converted" : " skipped") +
              (numbers.empty() ? "" : " (" + numbers + ")") + ": " + skipped.reason,
          skipped.count, skipped.first);
    }
    if (form.deleted > 0) {
      add(false, "records-deleted",
          Plural(form.deleted, "deleted record", "deleted records") +
              ": deleted records are never converted",
          form.deleted);
    }
  }
}

}  // namespace

// Acts out the runs in memory, then compares file by file through two Envs, the simulator's and
// the disk's. Problems of the records and differences of the files are gathered apart, and both
// decide the verdict.
int RunVerify(platform::Env& disk, bool common_only, bool json, std::string_view program) {
  storage::NameResolvingEnv disk_names(disk);
  ProgressLine progress(disk);
  RunActor actor(disk);
  // Must come before the first ActOut: a simulated run may end the program (a runtime error, the
  // break key), and the handling of that has to be in place by then.
  EndWhereARunWouldEnd(actor, disk, progress, std::string(program) + " --verify", "");
  RunReport runs[2];
  const int run_count = common_only ? 1 : 2;
  std::vector<Problem> problems;
  for (int i = 0; i < run_count; ++i) {
    // The common run goes first and the data run follows over the same held files, as the second
    // one merges into DDA files that the first one makes.
    actor.ActOut(i == 0, progress, runs[i]);
    RunRecordProblems(runs[i], problems);
  }
  platform::Env& made = actor.simulator().env();

  std::vector<Difference> differences;
  std::size_t compared = 0;
  std::size_t matching = 0;
  const auto compare = [&](std::string key, const std::string& name) {
    ++compared;
    if (auto d =
            Compare(std::move(key), name, ReadWhole(made, name), ReadWhole(disk_names, name))) {
      differences.push_back(std::move(*d));
    } else {
      ++matching;
    }
  };
  // These two have no key. They are compared whether or not a table lists anything, so `compared`
  // is 2 plus the number of distinct names: 10 listed names give 12 files.
  compare("", "DDA.LST");
  compare("", "SL.CNT");
  std::set<std::string, std::less<>> names;
  // The simulated table is read first, so a name listed in both is reported with the simulated
  // key; the disk's table then adds the names that it alone lists.
  for (platform::Env* env : {&made, static_cast<platform::Env*>(&disk_names)}) {
    for (auto& [key, name] : Entries(*env, "DDA.LST")) {
      if (name.empty() || !names.insert(name).second) continue;
      compare(key, name);
    }
  }
  // With common_only the second report is left at its defaults, where list_found is false, so it
  // must not be asked.
  const bool lists_found = runs[0].facts.list_found && (common_only || runs[1].facts.list_found);
  // A missing forms list is already an error of its own; this one is for runs that had their lists
  // and still left no name to compare.
  if (lists_found && names.empty()) {
    problems.push_back({true, "nothing-to-verify", "DDA.LST",
                        "no DDA file is listed, by the runs or on the disk: there is nothing to "
                        "verify",
                        kRedo});
  }

  const std::size_t errors = ErrorCount(problems);
  const std::size_t warnings = problems.size() - errors;
  // Warnings do not count against the result: they are skips that a real run makes too.
  const bool verified = differences.empty() && errors == 0;

  std::string out;
  const std::string what = common_only ? "convert 2" : "convert 2, then convert,";
  if (json) {
    std::vector<std::string> items;
    for (const Difference& d : differences) {
      items.push_back(JsonObject()
                          .AddString("key", d.key)
                          .AddString("name", d.name)
                          .AddNumber("line", static_cast<std::int64_t>(d.line))
                          .AddString("difference", d.what)
                          .AddString("expected", d.expected)
                          .AddString("found", d.found)
                          .Close());
    }
    out = JsonObject()
              .AddString("command", common_only ? "verify 2" : "verify")
              .AddBool("verified", verified)
              .AddNumber("files", static_cast<std::int64_t>(compared))
              .AddNumber("matching", static_cast<std::int64_t>(matching))
              .AddNumber("differing", static_cast<std::int64_t>(differences.size()))
              .Add("differences", JsonArray(items))
              .AddNumber("errors", static_cast<std::int64_t>(errors))
              .AddNumber("warnings", static_cast<std::int64_t>(warnings))
              .Add("problems", ProblemsJson(problems))
              .Close() +
          "\n";
  } else {
    out = "convert --verify: " + what + " acted out in memory and compared with the disk.\n" +
          Grouped(matching) + " of " + Grouped(compared) + " files match; " +
          Grouped(differences.size()) + " differ.\n";
    if (!differences.empty()) {
      TextTable table({"key", "name", "line", "difference", "expected", "found"},
                      {false, false, true, false, false, false});
      for (const Difference& d : differences) {
        table.AddRow({d.key, d.name, d.line == 0 ? "-" : std::to_string(d.line), d.what, d.expected,
                      d.found});
      }
      out += "\n" + table.Render("  ", TextTable::ReportWidth(disk));
    }
    if (!problems.empty()) out += "\n" + ProblemsText("Records", problems);
    if (verified) {
      out += "\nVerified: every file matches, and every record was converted" +
             std::string(warnings > 0 ? " or skipped as the runs always skip it" : "") + ".\n";
    } else {
      // At least one of the two parts is filled in, since the result is not verified: 2
      // differences and 1 error give "2 files differ, 1 error above".
      std::string why;
      if (!differences.empty()) why = Plural(differences.size(), "file differs", "files differ");
      if (errors > 0) {
        why += (why.empty() ? "" : ", ") + Plural(errors, "error", "errors") + " above";
      }
      out += "\nNot verified: " + why + ".\n";
    }
  }
  // A report that could not be written takes precedence over the verdict, so a caller does not
  // take the exit code for a result that was not delivered.
  if (common::WriteOutput(disk, program, out) != 0) return common::kOutputErrorExitCode;
  return verified ? 0 : 1;
}

}  // namespace convert
