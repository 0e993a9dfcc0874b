// Writing a value into the current line of the line store, as the field and memo readers do.
#pragma once

#include <string_view>

#include "convert/linestore/line_store.h"

namespace convert {

// Makes the current line hold `text`: first grows it to Start + length + 1 characters
// (EnsureLineCapacity), then copies the text to Text[Start] and sets Length. False, with the line
// unchanged, when the line refuses to grow or the store has no current line.
bool WriteCurrentLine(LineStore& store, std::string_view text);

}  // namespace convert
