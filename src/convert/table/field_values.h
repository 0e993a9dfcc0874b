// The values of a record's fields, written into the line store: the value of field i goes into
// line i.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// RunStatus values of LoadRecordValues and ExtractFieldValue (ReadMemoText adds memo_status).
namespace values_status {
inline constexpr RunStatus kLoaded = 0;
// No record was fetched (whatever FetchNextRecord reported), or a line refused to grow.
inline constexpr RunStatus kNotLoaded = 1;
inline constexpr RunStatus kFieldOutOfRange = 2;  // a field number outside 1 .. FieldCount
}  // namespace values_status

// Room for one field's value: a field is at most 255 bytes wide.
using FieldValueBuffer = std::array<char, 255>;

// Fetches the next live record (FetchNextRecord from RecordNo on) and writes the value of each
// field i = 1 .. FieldCount, in order, into line i of state.Form->Lines (GotoLine(i) first): a
// memo field's converted text through ReadMemoText, any other field's bytes with the codes 0 to 15
// turned into blanks and the trailing blanks removed. Sets RunStatus to 0 when every value is
// written; otherwise stops at the failing field (lines before it hold this record's values, the
// others the previous record's) with kNotLoaded, kFieldOutOfRange or a memo_status value.
// Allocates nothing, except what a line's growth and a memo field's file need.
void LoadRecordValues(platform::Env& env, RunState& state);

// The value of field `field_no` of the current record: its bytes without their trailing blanks,
// then the codes 0 to 15 turned into blanks (so a blank made of such a code may end it). The value
// lies in the BlockBuffer, or in `buffer` when a code was turned; it stays valid until the next
// fetch or the next use of `buffer`. Bytes of a field that reach past the record's end count as
// blanks. Sets RunStatus to 0, or to kFieldOutOfRange with an empty value. A field of width 0 gives
// the empty value; a memo field (type "M") is handed to ReadMemoText with its position, which
// writes the current line and sets RunStatus; the value is then empty.
std::string_view ExtractFieldValue(platform::Env& env, RunState& state, std::int16_t field_no,
                                   FieldValueBuffer& buffer);

}  // namespace convert
