/*
 * Prepares a form for its record loop: OpenForm supplies the BlockBuffer that ReadFormLayout then
 * relies on.
 */
#include "convert/table/form_setup.h"

#include "common/fatal.h"
#include "convert/table/field_layout.h"

namespace convert {

bool OpenForm(platform::Env& env, RunState& state) {
  FormScope& form = *state.Form;
  if (!form.Budget.TryCharge(kBlockBufferSize)) common::FatalError(env, common::kHeapOverflow);
  form.BlockBuffer.assign(kBlockBufferSize, 0);
  // ResetReader zeroes the start of the BlockBuffer, so the buffer must have its size by now.
  ResetReader(state);
  return OpenDataTable(env, state);
}

void ReadFormLayout(platform::Env& env, RunState& state) {
  state.RecordNo = 0;
  ResetReader(state);
  state.RunStatus = kRunStatusOk;
  ReadFieldLayout(env, state);
}

}  // namespace convert
