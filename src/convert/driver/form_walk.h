// The steps of one form, in the order the run takes them: the conversion takes each record to its
// DDA file, the check notes what each step found.
#pragma once

#include <cstdint>

#include "convert/driver/translation_table.h"
#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// What a walk through a form tells its caller at each step. state.Form is the form's scope.
class FormSteps {
 public:
  virtual ~FormSteps() = default;

  // The table is open and its header accepted.
  virtual void Opened() {}
  // No memory for the record lines: the walk ends the run.
  virtual void NoMemoryForLines() {}
  // The translation table is loaded into state.LineMap.
  virtual void TranslationLoaded(const TranslationTableFacts&) {}
  // ReadFormLayout refused the table (state.RunStatus tells why): the form ends there.
  virtual void LayoutRefused() {}
  // The field layout is read: the records come next.
  virtual void LayoutRead() {}
  // One record fetched, state.RunStatus its outcome (values_status::kLoaded when its values are
  // in the record lines); the fetch began at record `first`, and the records from there to
  // state.RecordNo were deleted. Past the last record, state.RecordNo is beyond RecordCount.
  virtual void RecordFetched(std::uint32_t first) = 0;
};

enum class FormEnd { kDone, kEndRun };

// Walks the form named by state.DataFileName inside the open state.Form: opens its table (a
// failure ends the run), makes its record lines, loads its translation table (the section of the
// forms-list line in common mode, 1 in data mode), reads its layout and fetches every record,
// then finishes the table.
FormEnd WalkForm(platform::Env& env, RunState& state, FormSteps& steps);

}  // namespace convert
