// The survey of one run: the forms list walked as the run walks it, each form opened, laid out
// and read to its last record by the table reader, with the facts noted on the way.
#include "convert/check/run_survey.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/driver/form_walk.h"
#include "convert/driver/forms_list.h"
#include "convert/linestore/field_value.h"
#include "convert/linestore/line_store.h"
#include "convert/state/run_state.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/memo_text.h"
#include "storage/name_table.h"

namespace convert {
namespace {

// The number of leading characters by which NoteKey groups keys.
constexpr std::size_t kComparedKeyLength = 30;
// Why ReadFieldLayout refused the table, from its first block as the reader tests it.
std::string RefusalOf(platform::Env& env, const RunState& state) {
  std::unique_ptr<platform::ReadableFile> file;
  // Stays 0 when the file cannot be opened or read, and HeaderRefusal then judges that value.
  std::uint8_t first = 0;
  std::size_t delivered = 0;
  if (env.OpenForReading(state.DataFileName.view(), &file).ok()) {
    static_cast<void>(file->ReadAt(0, std::span(&first, 1), &delivered));
  }
  const std::string refusal = HeaderRefusal(first, state);
  return refusal.empty() ? "field descriptors cut short (the file ends inside the header)"
                         : refusal;
}

// Probes the table as TableHasData does, telling the reasons apart.
TableState ProbeTable(platform::Env& env, std::string_view name) {
  std::unique_ptr<platform::ReadableFile> file;
  const platform::IoStatus status = env.OpenForReading(name, &file);
  if (!status.ok()) {
    // An empty name counts as missing whatever error the open gave.
    return status.code == platform::IoError::kNotFound ||
                   status.code == platform::IoError::kPathNotFound || name.empty()
               ? TableState::kMissing
               : TableState::kNotOpenable;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return TableState::kNotOpenable;
  // kConverted is provisional here: the walk may still turn it into kRefused or kStopsRun.
  return size == 0 ? TableState::kEmpty : TableState::kConverted;
}

// Keys of the whole run by their compared part, to find those that differ beyond it.
// Most keys are met before, at every record: the book finds them by a view, making nothing.
struct KeyBook {
  // Holds the first full key met for each compared part, while `counted` holds the later keys that
  // differ from it.
  storage::NameTable<std::string> first_by_prefix;
  std::unordered_set<std::string> counted;
};

void NoteKey(KeyBook& book, std::string_view key, FormFacts& form) {
  bool added = false;
  // substr stops at the end of a shorter key, so such a key is looked up whole.
  std::string& first = book.first_by_prefix.Get(key.substr(0, kComparedKeyLength), &added);
  if (added) {
    first = key;
    return;
  }
  // A differing key counts once in the whole run, for the form where it is first met. If K1, K2
  // and K3 share their first 30 characters, the sequence K1, K2, K1, K2, K3 counts 2.
  if (first == key || !book.counted.emplace(key).second) return;
  ++form.shared_prefix_keys;
  if (form.shared_prefix_example.empty()) {
    form.shared_prefix_example = "\"" + first + "\" and \"" + std::string(key) + "\"";
  }
}

// The check's steps of a form: the facts each step finds, noted in `form`.
class SurveyingSteps : public FormSteps {
 public:
  SurveyingSteps(platform::Env& env, RunState& state, FormFacts& form, KeyBook& book,
                 ProgressLine& progress)
      : env_(env),
        state_(state),
        form_(form),
        book_(book),
        progress_(progress),
        what_((state.CommonMode ? "convert 2, " : "convert, ") + form.table) {}

  void NoMemoryForLines() override { form_.state = TableState::kStopsRun; }
  void TranslationLoaded(const TranslationTableFacts& translation) override {
    form_.translation_found = translation.opened;
    form_.section_found = translation.section_found;
    form_.key_marked = translation.key_marked;
    form_.ignored_lines = translation.unmapped_lines;
    form_.ignored_line_numbers = translation.unmapped_line_numbers;
    // Copied now because the same RunState serves the next form, and SurveyRun resets its key
    // field for each line of the list.
    form_.key_field = state_.KeyField;
    form_.mapped_lines = static_cast<int>(std::count_if(
        state_.LineMap.begin() + 1, state_.LineMap.end(), [](auto f) { return f != 0; }));
    form_.announced = state_.RecordCount;
  }
  void LayoutRefused() override {
    form_.state = TableState::kRefused;
    // RunStatus tells the two causes apart; only the second needs another look at the file.
    form_.refusal = state_.RunStatus == layout_status::kNoMemory ? std::string("too many fields")
                                                                 : RefusalOf(env_, state_);
  }
  void LayoutRead() override {
    const FormScope& scope = *state_.Form;
    form_.fields = state_.FieldCount;
    std::uint64_t size = 0;
    // The size test keeps the unsigned subtraction from wrapping when the file ends inside its
    // header. The division drops a partial last record: 1,013 bytes of 20-byte records make 50.
    if (scope.TableFile->Size(&size).ok() && size > state_.HeaderLength) {
      form_.whole_in_file = (size - state_.HeaderLength) / state_.RecordLength;
    }
    // Fields are numbered from 1, so the loop includes FieldCount.
    for (std::int16_t i = 1; i <= state_.FieldCount; ++i) {
      if (scope.FieldTable[static_cast<std::size_t>(i)].Type == 'M') ++form_.memo_fields;
    }
    if (form_.memo_fields > 0) {
      // CLIENTS.DBF gives CLIENTS.DBT. The file is opened only to learn whether it can be.
      form_.memo_file = std::string(common::StripExtension(state_.DataFileName.view())) + ".DBT";
      std::unique_ptr<platform::ReadableFile> memo;
      form_.memo_present = env_.OpenForReading(form_.memo_file, &memo).ok();
    }
  }
  void RecordFetched(std::uint32_t first) override {
    FormScope& scope = *state_.Form;
    // MemoTextsCut is a running total, so the difference belongs to this fetch. The old total is
    // updated before the early returns; otherwise the cuts of a skipped record would be added to
    // the next one.
    const std::uint32_t cut = scope.MemoTextsCut - cut_before_;
    cut_before_ = scope.MemoTextsCut;
    // Records from `first` up to the one the fetch stopped on were deleted.
    const std::uint32_t stop = std::min(state_.RecordNo, state_.RecordCount + 1);
    // A fetch that began at 5 and stopped on 8 passed over 3 deleted records. At the end of a
    // table of 10, one that began at 9 stops at 11 and counts 2, which is why this comes before
    // the return for the end.
    form_.deleted += stop - first;
    progress_.Show(what_, std::min(state_.RecordNo, state_.RecordCount), state_.RecordCount);
    if (state_.RecordNo > state_.RecordCount) return;
    // Counted before the status is tested, so live includes the memo-missing and unreadable
    // records; SkippedByReason subtracts them again.
    ++form_.live;
    if (state_.RunStatus == memo_status::kNotStored) {
      ++form_.memo_missing;
      NoteRecordNumber(form_.memo_missing_first, state_.RecordNo);
      return;
    }
    if (state_.RunStatus != values_status::kLoaded) {
      ++form_.unreadable;
      NoteRecordNumber(form_.unreadable_first, state_.RecordNo);
      return;
    }
    form_.memo_cut += cut;
    // A key field of 0 falls back to field 1.
    const std::string_view key = RecordKeyOf(
        FieldValue(scope.Lines, state_.KeyField == 0 ? std::int16_t{1} : state_.KeyField));
    if (key.empty()) {
      ++form_.empty_keys;
      NoteRecordNumber(form_.empty_key_first, state_.RecordNo);
    } else {
      NoteKey(book_, key, form_);
    }
  }

 private:
  platform::Env& env_;
  RunState& state_;
  FormFacts& form_;
  KeyBook& book_;
  ProgressLine& progress_;
  const std::string what_;
  std::uint32_t cut_before_ = 0;
};

// One form, in the order the run takes its steps.
void SurveyForm(platform::Env& env, RunState& state, FormFacts& form, KeyBook& book,
                ProgressLine& progress) {
  // A new object for each form, so that cut_before_ starts at 0 together with the form's new
  // scope.
  SurveyingSteps steps(env, state, form, book, progress);
  if (WalkForm(env, state, steps) == FormEnd::kEndRun) form.state = TableState::kStopsRun;
}

}  // namespace

void NoteRecordNumber(std::vector<std::uint32_t>& first, std::uint32_t record) {
  // Only the list of numbers is capped. The callers' counts go on, which lets RecordNumbers say
  // how many more there are.
  if (first.size() < kRecordsNamed) first.push_back(record);
}

RunFacts SurveyRun(platform::Env& env, bool common_mode, ProgressLine& progress) {
  RunFacts run;
  run.common_mode = common_mode;
  run.list_name = common_mode ? "Common.lst" : "DATA.LST";
  std::unique_ptr<common::TextReader> list;
  if (!common::TextReader::Open(env, run.list_name, common::EndMark::kCtrlZ, &list).ok()) {
    // The run comes back with no forms and before list_found is set.
    return run;
  }
  run.list_found = true;
  RunState state;
  state.CommonMode = common_mode;
  KeyBook book;
  int line_no = 0;
  while (!list->AtEnd()) {
    const std::string_view line = common::TrimRight(list->ReadLine());
    // Blank and comment lines count too, so that list_line is the line's place in the file.
    ++line_no;
    if (!list->status().ok()) {
      run.list_readable = false;
      return run;
    }
    // The state is shared by all entries, so these are set back before ParseFormsEntry reads the
    // next one.
    state.KeyField = 1;
    state.TopLine = 0;
    // Notes lines such as " CLIENTS", which the test below skips for their leading space. An
    // indented line whose first other character is '*' is not noted.
    if (!line.empty() && line[0] == ' ' && line.find_first_not_of(' ') != std::string_view::npos &&
        line[line.find_first_not_of(' ')] != '*') {
      run.indented_lines.push_back(line_no);
    }
    if (line.empty() || line[0] == ' ' || line[0] == '*') continue;
    state.DataFileName = ParseFormsEntry(state, line);
    // The reference holds only until the next emplace_back, so it must not be kept beyond this
    // turn of the loop.
    FormFacts& form = run.forms.emplace_back();
    form.list_line = line_no;
    form.table = state.DataFileName.str();
    form.section = static_cast<std::uint8_t>(state.SectionNo);
    form.translation = common_mode ? "Common.tbl" : state.TableName.str();
    form.state = ProbeTable(env, form.table);
    // The probe gives the reason, but TableHasData has the last word: a table that passes only the
    // probe is noted as not openable.
    if (form.state != TableState::kConverted || !TableHasData(env, state.DataFileName)) {
      if (form.state == TableState::kConverted) form.state = TableState::kNotOpenable;
      continue;
    }
    // SurveyingSteps reads the lines and the field table through state.Form, so the scope must
    // exist before the walk and is dropped after it.
    state.Form.emplace(state.FormMemoryBytes);
    SurveyForm(env, state, form, book, progress);
    state.Form.reset();
    // Later entries of the list are then not surveyed and do not appear in run.forms.
    if (form.state == TableState::kStopsRun) break;
  }
  if (!list->status().ok()) run.list_readable = false;
  return run;
}

}  // namespace convert
