// Opening a form's data table and reading its shape: the header (record count, header and record
// lengths, field count) and the field layout (each field's type letter, start and width).
// The table file is only read: it is opened for reading, so a read-only table is converted too.
#pragma once

#include <cstdint>
#include <string>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// RunStatus values of ReadFieldLayout.
namespace layout_status {
inline constexpr RunStatus kReady = 0;        // FieldTable filled, TableFile open
inline constexpr RunStatus kNotOpenable = 2;  // the table file does not open; TableFile closed
// Not an accepted header (version byte other than 3 or 0x83, FieldCount outside 1 .. 799,
// RecordLength 0 or above 32,641), or a descriptor block that cannot be read or does not hold
// its descriptors whole; TableFile closed.
inline constexpr RunStatus kRefused = -1;
// Less than 10,000 bytes free before a FieldInfo; TableFile left open, the entries made so far
// kept (the driver frees the form's scope).
inline constexpr RunStatus kNoMemory = 3;
}  // namespace layout_status

// Why a header with this version byte and the header fields of `state` is not accepted (version
// byte other than 3 or 0x83, FieldCount outside 1 .. 799, RecordLength 0 or above 32,641), as a
// report tells it; empty when it is accepted.
std::string HeaderRefusal(std::uint8_t version, const RunState& state);

// All operations expect state.Form to hold a BlockBuffer of kBlockBufferSize bytes.

// Sets the first 16,384 bytes of the BlockBuffer to zero. Always true.
bool ResetReader(RunState& state);

// The short probe of the header: opens the table named DataFileName, sets the first 16,384 bytes
// of the BlockBuffer to zero, reads block 0 into it, sets RecordCount, HeaderLength, RecordLength
// and FieldCount ((HeaderLength as signed 16-bit - 33) div 32; nothing is tested), and closes the
// table. False when the table does not open (after the console line DataFileName + " File not
// found." and a pause of 2,000 ms) or block 0 cannot be read (no message). Leaves RunStatus alone.
bool OpenDataTable(platform::Env& env, RunState& state);

// Opens the table again for the record loop (state.Form->TableFile), reads block 0 and sets the
// header fields as OpenDataTable does (bytes the file lacks read as zeros), tests the header and
// builds FieldTable entries 1 .. FieldCount from the descriptors, reading the blocks after block 0
// one by one as they are needed. Each FieldInfo is charged to the form's budget after the test
// that at least 10,000 bytes are free. Sets RunStatus to a layout_status value.
void ReadFieldLayout(platform::Env& env, RunState& state);

// Closes TableFile, frees the FieldTable entries (giving their memory back to the budget) and
// sets RunStatus to 0.
void FinishDataTable(RunState& state);

}  // namespace convert
