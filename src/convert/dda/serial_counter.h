// The serial counter "SL.CNT": the last serial number given to a new DDA file, which names the
// next one.
#pragma once

#include <optional>
#include <string>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// Advances the counter and gives the new serial number as a name: the value rounded half up,
// right-aligned in 8 characters, blanks replaced by "0" ("00010000"). The counter is read from
// "SL.CNT" plus 1, or is 10000 when the file cannot be opened; the file is then written anew with
// the value in its 17-character form (" 1.0000000000E+04") and no line end, and state.LastSerial
// keeps the number. When the file cannot be created, "cannot update SL.CNT " goes to the console
// and there is no name. No name is ever given twice in a run: a number not above
// state.LastSerial, or one of nine digits or more, ends the program through the fatal error path
// (error 100) before anything is written. So do a file that holds no number (error 106), one that
// fails to read, and a failed write of the new value (101 for a full disk).
std::optional<std::string> NextSerialName(platform::Env& env, RunState& state);

}  // namespace convert
