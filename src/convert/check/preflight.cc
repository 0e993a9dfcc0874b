// The pre-flight: the facts of both runs, the problems they show, and the report.
#include "convert/check/preflight.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/chars.h"
#include "common/program_info.h"
#include "common/required_room.h"
#include "common/text_ops.h"
#include "convert/check/held_writes_env.h"
#include "convert/check/report_text.h"
#include "convert/check/run_report.h"
#include "convert/check/run_survey.h"
#include "convert/check/simulated_run.h"
#include "convert/dda/dda_table_index.h"
#include "storage/name_resolving_env.h"

namespace convert {
namespace {

// Acts out convert 2 and then convert with their writes held in memory, and prints what they would
// do, the problems met and the disk room needed. RunPreflight drives it: the directories are
// looked at first, then each run passes through one RunActor, and the sizes of the held files are
// noted after each run. Problems of each stage gather in one vector, which later gives the printed
// list, the error count and the exit code. The room estimate comes after both runs because it
// compares the two size snapshots.
constexpr std::uint64_t kDiskBlock = 4096;

// The words serve both the text table and the JSON, so changing one changes both outputs. The
// switch has no default, which lets a compiler that checks enum switches point at a newly added
// state; until it is given a case, such a state would print as an empty string.
std::string StateText(TableState state) {
  switch (state) {
    case TableState::kConverted:
      return "converted";
    case TableState::kMissing:
      return "missing";
    case TableState::kNotOpenable:
      return "not openable";
    case TableState::kEmpty:
      return "empty";
    case TableState::kRefused:
      return "refused";
    case TableState::kStopsRun:
      return "ends the run";
  }
  return "";
}

// Names where the DDA lines are looked up: "section 3" in common mode, the form's own table name
// in data mode. A missing table is tested first, so its mark wins over "(no lines)", which is
// meant for a table that is there but lacks the section.
std::string TranslationText(const RunFacts& run, const FormFacts& form) {
  std::string text = run.common_mode ? "section " + std::to_string(form.section) : form.translation;
  if (!form.translation_found) return text + " (missing)";
  if (!form.section_found) return text + " (no lines)";
  return text;
}

// Adds up the same list that the reports itemize by reason, so the total in the skipped column
// agrees with the itemized lines: reasons with 4 and 3 records give 7. The outcome may be null,
// for a form without one, and is handed on as it is.
std::uint64_t Skipped(const RunFacts& run, const FormFacts& form, const FormOutcome* outcome) {
  std::uint64_t total = 0;
  for (const SkippedRecords& skipped : SkippedByReason(run, form, outcome)) total += skipped.count;
  // Empty keys in common mode are not skipped: each gets a DDA file of its own.
  return total;
}

// The problems of one form, each placed at the form's line.
struct FormReport {
  // The three references tie this object to its caller's data, so it must not outlive them. They
  // also explain why const methods can append: the vector lies outside the object.
  const RunFacts& run;
  const FormFacts& form;
  std::vector<Problem>& problems;

  void Add(bool is_error, std::string kind, std::string cause, std::string action,
           std::uint64_t count, std::vector<std::uint32_t> records) const {
    problems.push_back(FormProblem(run, form, is_error, std::move(kind), std::move(cause),
                                   std::move(action), count, std::move(records)));
  }
  // A count of 0 and an empty record list are the defaults for a problem that concerns the table
  // or a line as a whole rather than particular records.
  void error(std::string kind, std::string cause, std::string action, std::uint64_t count = 0,
             std::vector<std::uint32_t> records = {}) const {
    Add(true, std::move(kind), std::move(cause), std::move(action), count, std::move(records));
  }
  void warning(std::string kind, std::string cause, std::string action, std::uint64_t count = 0,
               std::vector<std::uint32_t> records = {}) const {
    Add(false, std::move(kind), std::move(cause), std::move(action), count, std::move(records));
  }
};

// The forms-list line and the table itself; false when the run reads no record of it.
bool TableProblems(const FormReport& report) {
  // The checks go from the line's text to the table's state, and the first one that applies ends
  // the function, so a form gets at most one problem from here. The result tells FormProblems
  // whether the facts about records mean anything.
  const RunFacts& run = report.run;
  const FormFacts& form = report.form;
  // Each of these stops the form: the run reads none of its records.
  const auto stops = [&report](auto&&... args) {
    // Forwarding the arguments to error keeps its defaults for count and records in force, so the
    // calls below can leave them out. The constant false lets each case report and leave in one
    // statement.
    report.error(std::forward<decltype(args)>(args)...);
    return false;
  };
  // A name that is empty once its extension is stripped names no table. This is tested before the
  // state, so that such a line gets advice about the forms list and not about a file that could
  // never be found.
  if (common::StripExtension(form.table).empty()) {
    return stops(
        "forms-list-line-without-table",
        std::string("the line is too short to name a table (") +
            (run.common_mode ? "a name from column 1, then a blank" : "a name from column 21") +
            "): the run skips it without a word",
        std::string("write the table's name ") +
            (run.common_mode ? "from column 1" : "from column 21") + ", or remove the line");
  }
  switch (form.state) {
    case TableState::kMissing:
      return stops("table-missing",
                   "the listed table is missing: the run skips the line without a word",
                   "put " + form.table + " in the data directory, or remove the line");
    case TableState::kNotOpenable:
      return stops(
          "table-not-openable",
          "the listed table cannot be opened for reading: no read permission, or no regular file "
          "of that name (a directory, a device)",
          "give the user read access to " + form.table + ", or put the table in its place");
    case TableState::kEmpty:
      return stops("table-empty", "the listed table is empty (0 bytes): the run skips the line",
                   "restore " + form.table + " from a backup, or remove the line");
    case TableState::kRefused:
      return stops("table-refused",
                   "the table is refused: " + form.refusal + "; none of its records is converted",
                   "repair or replace " + form.table);
    case TableState::kStopsRun:
      return stops(
          "table-stops-run",
          "the run ends at this form: the table's first block cannot be read, or memory is short",
          "repair or replace " + form.table);
    // The one state in which records are read: control leaves the switch and the function gives
    // true, which opens the way to the content and outcome checks.
    case TableState::kConverted:
      break;
  }
  return true;
}

// What the records and the translation table hold.
void ContentProblems(const FormReport& report) {
  // These checks are independent of each other, so one form can collect several problems; only the
  // two about the translation exclude each other. They need nothing but the surveyed facts and so
  // apply even when the form has no outcome.
  const RunFacts& run = report.run;
  const FormFacts& form = report.form;
  // The comparison also guards the unsigned subtractions below, which would wrap if the file held
  // more records than announced. With 1,000 announced and 940 whole in the file, the problem
  // carries a count of 60.
  if (form.whole_in_file < form.announced) {
    report.error(
        "table-cut-short",
        "the table is shorter than its header says: it holds " + Grouped(form.whole_in_file) +
            " of the " + Grouped(form.announced) + " records announced; " +
            Plural(form.announced - form.whole_in_file, "record is", "records are") + " lost",
        "restore " + form.table + " from a backup", form.announced - form.whole_in_file);
  }
  // A table without memo fields needs no memo file, so its absence is no problem then. With memo
  // fields the missing file is reported even when memo_missing is 0, that is, when no record would
  // be skipped for it.
  if (form.memo_fields > 0 && !form.memo_present) {
    report.error("memo-file-missing",
                 "the memo file " + form.memo_file + " is missing; " +
                     Plural(form.memo_missing, "record", "records") +
                     " with memo text would be skipped",
                 "put " + form.memo_file + " beside " + form.table, form.memo_missing,
                 form.memo_missing_first);
  }
  // A missing table has no section either; the else keeps that one cause from being reported
  // twice.
  if (!form.translation_found) {
    report.error("translation-missing",
                 "the translation table " + form.translation +
                     " is missing: no DDA line is mapped, the DDA files get only their key line",
                 "put " + form.translation + " in the data directory");
  } else if (!form.section_found) {
    report.error("section-empty",
                 run.common_mode
                     ? "Common.tbl has no line of section " + std::to_string(form.section) +
                           ": no DDA line is mapped"
                     : form.translation + " has no line of section 1: no DDA line is mapped",
                 "add the section's lines, or correct the section number in " + run.list_name);
  }
  if (form.ignored_lines > 0) {
    const auto ignored = static_cast<std::uint64_t>(form.ignored_lines);
    report.warning("translation-lines-ignored",
                   Plural(ignored, "line", "lines") + " of " + form.translation + " (" +
                       LineNumbers(ignored, form.ignored_line_numbers) + ")" +
                       (form.ignored_lines == 1 ? " maps" : " map") +
                       " nothing (DDA line number outside 1 to 15000, or a number that is not one)",
                   "correct columns 11 and 21 of those lines",
                   static_cast<std::uint64_t>(form.ignored_lines));
  }
  // Only data mode is checked, and only when the table was found: without the table the missing
  // mark would be a mere consequence of the error already reported above.
  if (!run.common_mode && form.translation_found && !form.key_marked) {
    report.warning("key-not-marked",
                   "no line of " + form.translation +
                       " is marked as the key (X in column 31): field 1 is the key",
                   "mark the key field's line if field 1 is not the key");
  }
  if (form.shared_prefix_keys > 0) {
    report.warning(
        "keys-share-30-characters",
        Plural(form.shared_prefix_keys, "key differs", "keys differ") +
            " from another key but shares its first 30 characters (" + form.shared_prefix_example +
            "): their records merge into one DDA file",
        "make the keys differ within their first 30 characters if they are different records",
        form.shared_prefix_keys);
  }
  // The mode decides the fate of these records: common mode gives each a file, data mode skips
  // them. OutcomeProblems therefore takes them out of its own count in data mode, so that they are
  // not reported a second time as keys without a DDA file.
  if (form.empty_keys > 0) {
    report.warning("empty-keys",
                   Plural(form.empty_keys, "record has", "records have") + " an empty key (" +
                       RecordNumbers(form.empty_keys, form.empty_key_first) + "): " +
                       (run.common_mode ? "each gets a DDA file of its own, without a key line"
                                        : "skipped, an empty key has no DDA file"),
                   "fill in field " + std::to_string(form.key_field) + " of those records",
                   form.empty_keys, form.empty_key_first);
  }
  if (form.memo_cut > 0) {
    report.warning("memo-texts-cut",
                   Plural(form.memo_cut, "memo text is", "memo texts are") +
                       " longer than 16,830 characters: cut there, the rest is not converted",
                   "shorten the memo texts if their ends matter", form.memo_cut);
  }
}

// What the acted-out run did with the records.
void OutcomeProblems(const FormReport& report, const FormOutcome& outcome) {
  const RunFacts& run = report.run;
  const FormFacts& form = report.form;
  // The live records that reached the point where a key is looked at: those lost to a missing memo
  // file or to a read failure are taken off first, as they have problems of their own.
  const std::uint64_t loaded = form.live - form.memo_missing - form.unreadable;
  // What is left after the records handed on and those with empty keys had a key but no DDA file.
  // With 95 loaded, 90 handed on and 1 empty key, that is 4. The sum is compared before
  // subtracting, since the unsigned difference would wrap to a huge count if it fell below zero.
  const std::uint64_t without_file =
      loaded > outcome.handed + form.empty_keys ? loaded - outcome.handed - form.empty_keys : 0;
  // Only data mode can leave a keyed record without a file, because it creates none; in common
  // mode the difference is not reported.
  if (!run.common_mode && without_file > 0) {
    report.warning(
        "keys-without-dda-file",
        Plural(without_file, "record has a key", "records have keys") +
            " without a DDA file: skipped (data mode makes no DDA file)",
        "list the form in Common.lst too if its records should have DDA files of their own",
        without_file);
  }
  if (outcome.dda_errors > 0) {
    report.error("dda-file-errors",
                 Plural(outcome.dda_errors, "record", "records") +
                     " cannot be written: its DDA file cannot be opened, created or replaced",
                 "check the DDA directory and the names in DDA.LST", outcome.dda_errors,
                 outcome.dda_error_first);
  }
  // The records a cut-short table lacks are its own problem above, not unreadable ones too.
  const std::uint64_t lost =
      form.announced > form.whole_in_file ? form.announced - form.whole_in_file : 0;
  // The unreadable count includes the records beyond the end of a cut-short table, so only the
  // excess is reported here. With 100 announced, 90 whole in the file and 12 unreadable, 10 belong
  // to the cut and 2 are reported.
  if (form.unreadable > lost) {
    std::vector<std::uint32_t> first;
    for (const std::uint32_t record : form.unreadable_first) {
      // Record numbers count from 1, so those up to whole_in_file lie inside the file. Higher
      // numbers belong to the cut-off end and would mislead whoever repairs the table.
      if (record <= form.whole_in_file) first.push_back(record);
    }
    report.error("records-unreadable",
                 Plural(form.unreadable - lost, "record cannot", "records cannot") + " be read",
                 "repair or restore " + form.table, form.unreadable - lost, std::move(first));
  }
}

void FormProblems(const RunFacts& run, const FormFacts& form, const FormOutcome* outcome,
                  std::vector<Problem>& problems) {
  const FormReport report{run, form, problems};
  // The order matters: when the run reads no record of the table, its counts say nothing about the
  // data, and the checks below would add problems that merely follow from the first.
  if (!TableProblems(report)) return;
  ContentProblems(report);
  // The outcome is null for a form that has no acted-out result; what the survey found is still
  // reported then.
  if (outcome != nullptr) OutcomeProblems(report, *outcome);
}

void RunProblems(const RunReport& run, std::vector<Problem>& problems) {
  // Without a list there are no lines or forms to go through, so this error stands alone for the
  // run. A list that cannot be read to its end is treated otherwise: its error is added and the
  // lines and forms already known are still examined.
  if (!run.facts.list_found) {
    problems.push_back(ListProblem(
        run.facts, true, "forms-list-missing",
        "the forms list " + run.facts.list_name + " is missing: the run converts nothing",
        "put " + run.facts.list_name + " in the data directory"));
    return;
  }
  if (!run.facts.list_readable) {
    problems.push_back(ListProblem(run.facts, true, "forms-list-unreadable",
                                   "the forms list cannot be read to its end: the run stops there",
                                   "repair " + run.facts.list_name));
  }
  for (const int line : run.facts.indented_lines) {
    Problem problem(false, "forms-list-line-indented",
                    RunName(run.facts.common_mode) + ", " + run.facts.list_name + " line " +
                        std::to_string(line),
                    "the line begins with a blank: the run takes it for a comment and skips it",
                    "remove the blanks before the line's first word if it lists a table, or begin "
                    "it with * if it is a comment");
    // The place text above is for reading; these fields hold the same run, list and line
    // separately.
    problem.run = RunName(run.facts.common_mode);
    problem.list = run.facts.list_name;
    problem.line = line;
    problems.push_back(std::move(problem));
  }
  // Forms and outcomes are parallel: outcomes[i] belongs to forms[i], so both vectors must have
  // the same length and order. FormsTable, FormJson and ReportText rely on this too.
  for (std::size_t i = 0; i < run.facts.forms.size(); ++i) {
    FormProblems(run.facts, run.facts.forms[i], run.outcomes[i], problems);
  }
}

// Entries of DDA.LST as it stands (lines that are not empty, read as the run reads them); -1
// when there is no DDA.LST.
std::int64_t DdaTableEntries(platform::Env& env) {
  std::unique_ptr<platform::ReadableFile> table;
  // Any failure to open gives -1, which the caller takes as no table present. An empty table gives
  // 0 instead, and that difference matters, because convert 2 erases an empty one as well.
  if (!env.OpenForReading("DDA.LST", &table).ok()) return -1;
  std::int64_t entries = 0;
  // The result of the reading is dropped on purpose: the number serves only a warning, so whatever
  // the callback has counted is good enough.
  static_cast<void>(ReadDdaTableLines(*table, [&entries](std::string_view line) {
    if (!line.empty()) ++entries;
  }));
  return entries;
}

std::uint64_t OnDisk(std::uint64_t bytes) {
  // Rounds up to whole blocks: 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192. Adding one
  // less than a block before the division is what keeps exact multiples from gaining a block.
  return (bytes + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

// The bytes on disk, in whole blocks, that each file written by the runs so far takes in memory.
using HeldSizes = std::map<std::string, std::uint64_t>;
HeldSizes SizesHeld(const HeldWritesEnv& held) {
  HeldSizes sizes;
  for (const std::string& name : held.HeldNames()) {
    // The names come from the held files themselves, so bytes are expected for each and the result
    // is used without a null check.
    sizes.emplace(name, OnDisk(held.HeldBytes(name)->size()));
  }
  return sizes;
}

// The room the runs need on the disk beyond what it holds now, at their peak, as a bound from
// above. convert 2 first erases DDA.LST and SL.CNT (every spelling); it then makes the DDA files
// in the order of their names, each emptying an old file of its name before it is written; each
// is counted as written whole the moment it is made, and files not yet reached keep their old
// size. convert then only merges: a file that grows is counted at its new size, one that
// shrinks at its old. Every merge holds a file's old version and its temporary copy at once, so
// when the runs merge, the largest file is counted once more.
std::uint64_t RoomNeeded(platform::Env& disk, const HeldSizes& after_common,
                         const HeldSizes& after_both, bool merges) {
  // A name the disk does not know counts as 0, so a file made for the first time is charged at its
  // full size. Old sizes are rounded to blocks like the held ones; otherwise the differences would
  // mix two measures.
  const auto old_size = [&](const std::string& name) {
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;
    return disk.Stat(name, &size, &stamp).ok() ? OnDisk(size) : 0;
  };
  const auto runs_own = [](std::string_view name) {
    return common::SameFileName(name, "DDA.LST") || common::SameFileName(name, "SL.CNT");
  };
  // Signed, because erasing comes first: an old DDA.LST and SL.CNT of one block each put the usage
  // at -8192 before anything is written.
  std::int64_t usage = 0;
  std::vector<std::string> entries;
  if (disk.ListDirectory("", &entries).ok()) {
    for (const std::string& name : entries) {
      if (runs_own(name)) usage -= static_cast<std::int64_t>(old_size(name));
    }
  }
  // Starting at 0 keeps the peak from going negative when the runs free more than they write,
  // which the cast to unsigned at the end depends on.
  std::int64_t peak = 0;
  std::uint64_t largest = 0;
  // DDA.LST and SL.CNT grow all through the run: they are counted whole from the start.
  for (const bool own : {true, false}) {
    // The map is sorted by name, which gives the order in which the DDA files are made. That order
    // shapes the peak: with A new at 8192 and B going from 12288 to 4096, the usage runs 8192,
    // then 0, and the peak stays 8192.
    for (const auto& [name, size] : after_common) {
      if (runs_own(name) != own) continue;
      // The old sizes of the two erased files were already taken off above; subtracting them here
      // again would make the estimate too low.
      const std::uint64_t before = own ? 0 : old_size(name);
      usage += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(before);
      peak = std::max(peak, usage);
      largest = std::max(largest, size);
    }
  }
  for (const auto& [name, size] : after_both) {
    const auto made = after_common.find(name);
    // A file the first run made is compared with its size after that run, since its old version is
    // already accounted for. One the first run did not touch is compared with what the disk holds.
    const std::uint64_t before = made != after_common.end() ? made->second : old_size(name);
    // Only growth is added: a file going from 4096 to 12288 adds 8192, and one that shrinks
    // changes nothing, which keeps the figure a bound from above. The test also keeps the unsigned
    // difference from wrapping.
    if (size > before) usage += static_cast<std::int64_t>(size - before);
    peak = std::max(peak, usage);
    largest = std::max(largest, size);
  }
  return static_cast<std::uint64_t>(peak) + (merges ? largest : 0);
}

std::string FormsTable(const RunReport& run, std::size_t width) {
  // The headings, the flags and the row added below must agree in number and order. The flag is
  // true for the columns that hold numbers.
  TextTable table(
      {"line", "table", "records", "live", "deleted", "fields", "memo file", "translation",
       "mapped", "key", "new DDA", "merges", "skipped", "state"},
      {true, false, true, true, true, true, false, false, true, true, true, true, true, false});
  for (std::size_t i = 0; i < run.facts.forms.size(); ++i) {
    const FormFacts& form = run.facts.forms[i];
    const FormOutcome* outcome = run.outcomes[i];
    const bool read = form.state == TableState::kConverted;
    // Counts of a table that was not read appear as "-", so that a 0 in the table is a real count.
    const auto n = [&](std::uint64_t v) { return read ? Grouped(v) : std::string("-"); };
    std::string memo = "-";
    if (form.memo_fields > 0) memo = form.memo_file + (form.memo_present ? "" : " (missing)");
    table.AddRow({std::to_string(form.list_line), form.table, n(form.announced), n(form.live),
                  n(form.deleted), n(static_cast<std::uint64_t>(form.fields)), memo,
                  form.state == TableState::kConverted || form.state == TableState::kRefused
                      ? TranslationText(run.facts, form)
                      : "-",
                  n(static_cast<std::uint64_t>(form.mapped_lines)),
                  read ? std::to_string(form.key_field) : "-",
                  outcome != nullptr ? Grouped(outcome->created) : "-",
                  outcome != nullptr ? Grouped(outcome->merged) : "-",
                  n(Skipped(run.facts, form, outcome)), StateText(form.state)});
  }
  return table.Render("  ", width);
}

std::string FormJson(const RunReport& run, std::size_t i) {
  const FormFacts& form = run.facts.forms[i];
  const FormOutcome* outcome = run.outcomes[i];
  // One object per reason. The list comes from the same function as the "skipped" total further
  // down, so the parts and the sum agree.
  std::vector<std::string> reasons;
  for (const SkippedRecords& skipped : SkippedByReason(run.facts, form, outcome)) {
    reasons.push_back(JsonObject()
                          .AddString("reason", skipped.reason)
                          .AddNumber("records", static_cast<std::int64_t>(skipped.count))
                          .Close());
  }
  // Unlike the text table, the JSON gives the stored numbers for forms that were not read too, and
  // 0 for created files and merges when there is no outcome. A reader must look at "state" to tell
  // such a 0 from a real count.
  JsonObject object;
  object.AddNumber("line", form.list_line)
      .AddString("table", form.table)
      .AddString("state", StateText(form.state))
      .AddString("refusal", form.refusal)
      .AddNumber("records", form.announced)
      .AddNumber("records_in_file", static_cast<std::int64_t>(form.whole_in_file))
      .AddNumber("live", form.live)
      .AddNumber("deleted", form.deleted)
      .AddNumber("fields", form.fields)
      .AddNumber("memo_fields", form.memo_fields)
      .AddString("memo_file", form.memo_file)
      .AddBool("memo_present", form.memo_present)
      .AddString("translation", form.translation);
  // Data mode reads section 1 of the form's own table.
  object.AddNumber("section", run.facts.common_mode ? form.section : 1);
  object.AddBool("translation_found", form.translation_found)
      .AddBool("section_found", form.section_found)
      .AddNumber("mapped_lines", form.mapped_lines)
      .AddNumber("ignored_lines", form.ignored_lines)
      .AddNumber("key_field", form.key_field)
      .AddNumber("empty_keys", form.empty_keys)
      .AddNumber("keys_sharing_30_characters", form.shared_prefix_keys)
      .AddNumber("memo_texts_cut", form.memo_cut)
      .AddNumber("dda_files_created", outcome != nullptr ? outcome->created : 0)
      .AddNumber("merges", outcome != nullptr ? outcome->merged : 0)
      .AddNumber("skipped", static_cast<std::int64_t>(Skipped(run.facts, form, outcome)))
      .Add("skipped_by_reason", JsonArray(reasons));
  return object.Close();
}

}  // namespace

namespace {

// What the directories the runs write tell before any run: the DDA directory, the data
// directory, an earlier DDA.LST that convert 2 erases.
void DirectoryProblems(platform::Env& disk_names, std::vector<Problem>& problems) {
  std::uint64_t dda_stamp = 0;
  // Only the success of the call matters, as a test that the directory exists; the stamp itself is
  // not used.
  const bool dda_directory = disk_names.DirectoryStamp("DDA", &dda_stamp).ok();
  if (!dda_directory) {
    problems.push_back({true, "dda-directory-missing", "DDA",
                        "the DDA directory is missing: convert 2 cannot create any DDA file",
                        "create the directory DDA in the data directory"});
  } else if (!disk_names.CheckDirectoryWritable("DDA").ok()) {
    problems.push_back({true, "dda-directory-not-writable", "DDA",
                        "the DDA directory is not writable: convert 2 cannot create any DDA file, "
                        "convert cannot merge into one",
                        "give the user the right to create and replace files in DDA, on a drive "
                        "that is not write-protected"});
  }
  // Tested apart from the DDA directory, so both can be reported together: one concerns the DDA
  // files, the other the two files written beside the tables.
  if (!disk_names.CheckDirectoryWritable("").ok()) {
    problems.push_back({true, "data-directory-not-writable", "data directory",
                        "the data directory is not writable: convert 2 cannot erase or write "
                        "DDA.LST and SL.CNT",
                        "give the user the right to create and replace files in the data "
                        "directory, on a drive that is not write-protected"});
  }
  const std::int64_t old_entries = DdaTableEntries(disk_names);
  // An existing but empty table passes with 0 entries and still brings the warning; only -1 is
  // silent.
  if (old_entries >= 0) {
    problems.push_back({false, "dda-table-present", "DDA.LST",
                        "DDA.LST is already there, with " +
                            Plural(static_cast<std::uint64_t>(old_entries), "entry", "entries") +
                            ": convert 2 erases it and SL.CNT, and the DDA files they name are "
                            "no longer listed",
                        "keep a copy of DDA.LST, SL.CNT and DDA if an earlier conversion matters"});
  }
}

// The room the runs need at their peak, against what the drive has free (-1: unknown).
struct Room {
  std::uint64_t need = 0;
  std::int64_t free = -1;
};

void RoomProblems(const Room& room, std::vector<Problem>& problems) {
  const std::string where = "room";
  // The unknown value -1 must be ruled out before the cast, which would turn it into an enormous
  // free space. Needing 3,000,000 bytes with 1,000,000 free is an error that asks for 2,000,000
  // more; with 5,000,000 free, or an unknown amount, the same need only brings the warning below,
  // as it exceeds the required room.
  if (room.free >= 0 && room.need >= static_cast<std::uint64_t>(room.free)) {
    problems.push_back({true, "room-short", where,
                        "the conversion needs about " + Grouped(room.need) + " bytes, " +
                            Grouped(static_cast<std::uint64_t>(room.free)) + " are free",
                        "free at least " +
                            Grouped(room.need - static_cast<std::uint64_t>(room.free)) +
                            " bytes on this drive"});
  } else if (room.need > static_cast<std::uint64_t>(common::kRequiredRoom)) {
    problems.push_back({false, "room-above-roomgate", where,
                        "the conversion needs about " + Grouped(room.need) +
                            " bytes: roomgate's 2,500,000 bytes are too little to go by",
                        "make sure of the room this estimate gives, not of roomgate's"});
  }
}

std::string ReportJson(const RunReport (&runs)[2], const Room& room,
                       const std::vector<Problem>& problems) {
  // Signed, to match the subtraction that gives the warnings: each problem that is not an error
  // counts as one, so 5 problems with 2 errors leave 3 warnings.
  const auto errors = static_cast<std::int64_t>(ErrorCount(problems));
  std::vector<std::string> run_items;
  for (const RunReport& run : runs) {
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < run.facts.forms.size(); ++i) forms.push_back(FormJson(run, i));
    run_items.push_back(JsonObject()
                            .AddString("run", RunName(run.facts.common_mode))
                            .AddString("forms_list", run.facts.list_name)
                            .AddBool("forms_list_found", run.facts.list_found)
                            .Add("forms", JsonArray(forms))
                            .Close());
  }
  return JsonObject()
             .AddString("command", "check")
             .Add("runs", JsonArray(run_items))
             .Add("room", JsonObject()
                              .AddNumber("needed", static_cast<std::int64_t>(room.need))
                              .AddNumber("free", room.free)
                              .Close())
             .AddNumber("errors", errors)
             .AddNumber("warnings", static_cast<std::int64_t>(problems.size()) - errors)
             .Add("problems", ProblemsJson(problems))
             .Close() +
         "\n";
}

std::string ReportText(const RunReport (&runs)[2], const Room& room,
                       const std::vector<Problem>& problems, std::size_t width) {
  std::string out =
      "convert --check: convert 2, then convert, acted out in memory; nothing was written.\n";
  for (const RunReport& run : runs) {
    out += "\n" + RunName(run.facts.common_mode) + ": forms list " + run.facts.list_name +
           (run.facts.list_found ? "" : " (missing)") +
           (run.facts.common_mode ? ", translation table Common.tbl" : "") + "\n";
    if (!run.facts.forms.empty()) out += FormsTable(run, width);
    // Collected first and printed only if something was found, so the heading does not appear
    // above an empty list.
    std::string skips;
    for (std::size_t i = 0; i < run.facts.forms.size(); ++i) {
      for (const SkippedRecords& skipped :
           SkippedByReason(run.facts, run.facts.forms[i], run.outcomes[i])) {
        // Can be empty, and then the reason stands alone without a colon.
        const std::string numbers = RecordNumbers(skipped.count, skipped.first);
        skips += "    " + run.facts.forms[i].table + ": " + Grouped(skipped.count) + " (" +
                 skipped.reason + (numbers.empty() ? "" : ": " + numbers) + ")\n";
      }
    }
    if (!skips.empty()) out += "  Records skipped:\n" + skips;
  }
  out += "\nRoom: at its peak the conversion needs about " + Grouped(room.need) +
         " bytes more than the disk holds now; " +
         (room.free >= 0 ? Grouped(static_cast<std::uint64_t>(room.free)) + " bytes are free"
                         : std::string("the free space is unknown")) +
         ".\n\n";
  return out + ProblemsText("Problems", problems);
}

}  // namespace

int RunPreflight(platform::Env& disk, bool json, std::string_view program) {
  storage::NameResolvingEnv disk_names(disk);
  ProgressLine progress(disk);
  RunActor actor(disk);
  // This must come before either run is acted out, because a runtime error in one would end the
  // program. With it in place the check reports where the run would have ended, adds the closing
  // words given here and exits with code 1.
  EndWhereARunWouldEnd(actor, disk, progress, std::string(program) + " --check",
                       "Nothing was written.\n");

  std::vector<Problem> problems;
  // Looks at the disk itself and not at the held writes, so it tells of the DDA.LST that was there
  // before convert 2 replaced it in memory.
  DirectoryProblems(disk_names, problems);
  RunReport runs[2];
  HeldSizes sizes[2];
  for (int i = 0; i < 2; ++i) {
    // The first pass is common mode, convert 2, and the second is data mode. They may not be
    // swapped or given separate actors: convert merges into the DDA files that convert 2 has just
    // made in the held writes.
    actor.ActOut(i == 0, progress, runs[i]);
    // Taken at once after each run, before the next one changes the held files. The first snapshot
    // thus shows the state after convert 2 alone, the second the state after both, as RoomNeeded
    // expects.
    sizes[i] = SizesHeld(actor.simulator().held());
    RunProblems(runs[i], problems);
  }
  bool merges = false;
  for (const RunReport& run : runs) {
    // One merge in either run is enough to call for the room of a temporary copy.
    for (const FormOutcome& form : run.simulated.forms) merges = merges || form.merged > 0;
  }
  const Room room{RoomNeeded(disk, sizes[0], sizes[1], merges), disk.FreeSpaceOfCurrentDirectory()};
  RoomProblems(room, problems);

  const std::string out = json ? ReportJson(runs, room, problems)
                               : ReportText(runs, room, problems, TextTable::ReportWidth(disk));
  // A failed write goes before the findings: a report that did not get out must not end with a
  // code that speaks of its contents.
  if (common::WriteOutput(disk, program, out) != 0) return common::kOutputErrorExitCode;
  // Warnings alone still give 0, so a script can go by the exit code to decide whether to start
  // the conversion.
  return ErrorCount(problems) > 0 ? 1 : 0;
}

}  // namespace convert
