// Counting the records of each key before the run.
#include "convert/driver/record_keys.h"

#include <functional>
#include <utility>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/dda/dda_table_index.h"
#include "convert/driver/forms_list.h"
#include "convert/linestore/field_value.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"
#include "convert/table/record_fetch.h"

namespace convert {

namespace {

// The hashes are compared only with others of the same run, so it does not matter that std::hash
// may differ between libraries.
std::uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Adds the keys of the form of state.DataFileName; false when its key field cannot be read from
// the records themselves.
bool CountFormKeys(platform::Env& env, RunState& state, KeyCounts& counts) {
  std::unique_ptr<platform::ReadableFile> probe;
  std::uint64_t size = 0;
  if (!env.OpenForReading(state.DataFileName.view(), &probe).ok() || !probe->Size(&size).ok() ||
      size == 0) {
    // True without any keys: a table that is missing or empty does not stop the counting of the
    // others.
    return true;
  }
  probe.reset();
  state.Form.emplace(state.FormMemoryBytes);
  FormScope& form = *state.Form;
  if (!form.Budget.TryCharge(kBlockBufferSize)) return true;
  form.BlockBuffer.assign(kBlockBufferSize, 0);
  ReadFormLayout(env, state);
  if (state.RunStatus != layout_status::kReady) return true;
  // Key field 0, which is also what a text that is no number gives, stands for field 1.
  const std::int16_t key_field = state.KeyField == 0 ? std::int16_t{1} : state.KeyField;
  // The range is tested before the number is used as an index. A memo field holds only a block
  // number in the record, so its key cannot be read here.
  if (key_field < 1 || key_field > state.FieldCount ||
      IsMemo(form.FieldTable[static_cast<std::size_t>(key_field)])) {
    return false;
  }
  FieldValueBuffer buffer;
  while (state.RecordNo < state.RecordCount) {
    ++state.RecordNo;
    FetchNextRecord(state);
    // Deleted records at the end carry RecordNo beyond RecordCount, so the loop condition ends the
    // loop after this.
    if (state.RunStatus != fetch_status::kFetched) continue;
    const std::string_view value = ExtractFieldValue(env, state, key_field, buffer);
    // Has to shorten the value just as the later lookup does, or CountOff would not find the key.
    const std::string_view key = LookupKeyOf(RecordKeyOf(common::TrimRight(value)));
    if (!key.empty()) counts.Add(key);
  }
  FinishDataTable(state);
  return true;
}

}  // namespace

std::size_t KeyCounts::Locate(std::uint64_t hash) const {
  return index_.Locate(hash, [&](std::uint32_t entry) { return hashes_[entry] == hash; });
}

// An entry's number is its place in both hashes_ and counts_, so the two must grow together.
void KeyCounts::Add(std::string_view key) {
  const std::uint64_t hash = HashOf(key);
  const std::size_t slot = Locate(hash);
  if (slot != storage::SlotIndex::kNone) {
    ++counts_[index_.EntryAt(slot)];
    return;
  }
  hashes_.push_back(hash);
  counts_.push_back(1);
  index_.Add(hash, static_cast<std::uint32_t>(hashes_.size() - 1), hashes_.size());
}

// With two records counted, the first call gives 2 - 1 = 1 and false, the second 0 and true. A
// further call finds 0 and returns false instead of wrapping around.
bool KeyCounts::CountOff(std::string_view key) {
  const std::size_t slot = Locate(HashOf(key));
  if (slot == storage::SlotIndex::kNone) return false;
  std::uint32_t& count = counts_[index_.EntryAt(slot)];
  if (count == 0) return false;
  return --count == 0;
}

KeyCounts CountRecordKeys(platform::Env& env, const RunState& state,
                          std::unique_ptr<platform::ReadableFile> forms_list) {
  common::TextReader lines(std::move(forms_list), common::EndMark::kCtrlZ);
  KeyCounts counts;
  // A state of its own, so that counting leaves the run's state as it was.
  RunState form;
  form.CommonMode = state.CommonMode;
  form.FormMemoryBytes = state.FormMemoryBytes;
  while (!lines.AtEnd() && lines.status().ok()) {
    const std::string_view line = common::TrimRight(lines.ReadLine());
    if (!lines.status().ok()) break;
    if (line.empty() || line[0] == ' ' || line[0] == '*') continue;
    // Set again for each line, because a short line leaves KeyField alone and would inherit the
    // one before.
    form.KeyField = 1;
    form.DataFileName = ParseFormsEntry(form, line);
    const bool counted = CountFormKeys(env, form, counts);
    form.Form.reset();
    // One form that cannot be counted voids all counts, since partial ones would call a record the
    // last of its key too early.
    if (!counted) return KeyCounts();
  }
  return counts;
}

}  // namespace convert
