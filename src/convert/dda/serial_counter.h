// The serial counter "SL.CNT": the last serial number given to a new DDA file, which names the
// next one.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace convert {

// Advances the counter and gives the new serial number as a name: the value rounded half up,
// right-aligned in 8 characters, blanks replaced by "0" ("00010000"; longer from 100000000 on).
// The counter is read from "SL.CNT" plus 1, or is 10000 when the file cannot be opened; the file
// is then written anew with the value in its 17-character form (" 1.0000000000E+04") and no line
// end. When it cannot be created, "cannot update SL.CNT " goes to the console and there is no
// name. A file that holds no number, or that fails to read, ends the program through the fatal
// error path (error 106 for text that is not a number). Errors of the write and the close are not
// reported.
std::optional<std::string> NextSerialName(platform::Env& env);

}  // namespace convert
