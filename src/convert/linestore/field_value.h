// A record's field values as the line store holds them, and the record key taken from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/linestore/line_store.h"

namespace convert {

// The longest record key: a key value's characters beyond it are not part of the key.
inline constexpr std::size_t kRecordKeyBound = 255;

// The value of field `field` of the current record: line `field` of the store, which GotoLine
// makes the store's current line. Empty when the store has no document. Valid until the line is
// written again.
std::string_view FieldValue(LineStore& lines, std::int16_t field);

// A key value as a record key is held: its first kRecordKeyBound characters without their
// trailing blanks.
std::string_view RecordKeyOf(std::string_view value);

}  // namespace convert
