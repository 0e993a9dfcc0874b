// The small text operations every part of the programs shares: trimming, cutting a file name at
// its first point, finding a byte again and again, and converting a text to an integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common {

// The text without its trailing blanks (code 32 only; a trailing tab stays).
std::string_view TrimRight(std::string_view text);

// The part of `name` before its first "." (a point in a directory part counts too); the whole
// name when it holds no point.
std::string_view StripExtension(std::string_view name);

// The first `c` in `text` from `from` on, or text.size() when there is none, through `*place`:
// the place found last (kNotSearched before the first search), searched for again only once
// `from` has passed it. A pass over a text that asks at every line searches each byte once; the
// text must stay the same while a place is kept for it.
inline constexpr std::size_t kNotSearched = SIZE_MAX;
inline std::size_t NextOf(std::string_view text, char c, std::size_t from, std::size_t* place) {
  if (*place != kNotSearched && *place >= from) return *place;
  const void* found =
      from < text.size() ? std::memchr(text.data() + from, c, text.size() - from) : nullptr;
  *place = found == nullptr
               ? text.size()
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  return *place;
}

struct ParsedInteger {
  std::int32_t value = 0;
  // 0 when the whole text is a number; otherwise the 1-based position where reading stopped
  // (the text's length plus 1 when it ended too early).
  std::int16_t error_position = 0;
};

// Leading blanks, an optional "+" or "-", then decimal digits or "$" and hexadecimal digits, and
// nothing after them. A decimal number must fit in 31 bits, a hexadecimal one in 32 (taken as a
// signed 32-bit value). Anything else gives the value 0 and an error position. Callers store the
// value in a field of their own width, which keeps its low bits (70000 in 16 bits is 4464).
ParsedInteger ParseInteger(std::string_view text);

}  // namespace common
