// One form's steps, shared by the conversion and its check.
#include "convert/driver/form_walk.h"

#include "convert/linestore/line_store.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"

namespace convert {

FormEnd WalkForm(platform::Env& env, RunState& state, FormSteps& steps) {
  FormScope& form = *state.Form;
  if (!OpenForm(env, state)) return FormEnd::kEndRun;
  steps.Opened();
  // A table of 200 fields asks for 202 lines from the form's budget.
  if (!InitRecordLines(form.Lines, form.Budget, state.FieldCount + 2)) {
    steps.NoMemoryForLines();
    return FormEnd::kEndRun;
  }
  // The map lives in state and outlasts the form, so entries of the form before would stay for
  // fields that the new section leaves out.
  state.LineMap.fill(0);
  TranslationTableFacts translation;
  LoadTranslationTable(
      env, state, state.CommonMode ? static_cast<std::uint8_t>(state.SectionNo) : 1, &translation);
  steps.TranslationLoaded(translation);

  ReadFormLayout(env, state);
  if (state.RunStatus != layout_status::kReady) {
    steps.LayoutRefused();
    return FormEnd::kDone;
  }
  steps.LayoutRead();
  while (state.RecordNo < state.RecordCount) {
    // The fetch may move RecordNo on over deleted records: with record 2 deleted, it starts at 2
    // and ends at 3, and first still says 2.
    const std::uint32_t first = state.RecordNo + 1;
    ++state.RecordNo;
    state.RunStatus = kRunStatusOk;
    LoadRecordValues(env, state);
    steps.RecordFetched(first);
  }
  state.RunStatus = kRunStatusOk;
  FinishDataTable(state);
  return FormEnd::kDone;
}

}  // namespace convert
