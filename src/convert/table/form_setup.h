// Opening a form for its record loop, in the two steps that every reader of a table takes: the
// header probe, then (after the caller's own work between them) the field layout.
#pragma once

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// Gives state.Form its BlockBuffer of kBlockBufferSize zero bytes, charged to the form's budget
// (a shortage ends the program through the fatal error path as a heap overflow), then ResetReader
// and OpenDataTable. Gives OpenDataTable's result.
bool OpenForm(platform::Env& env, RunState& state);

// The step before the record loop: RecordNo 0, the first kZeroedBlockBytes of the BlockBuffer
// zero, RunStatus kRunStatusOk, then ReadFieldLayout, which sets RunStatus to a layout_status
// value. The form's record lines are the caller's (InitRecordLines).
void ReadFormLayout(platform::Env& env, RunState& state);

}  // namespace convert
