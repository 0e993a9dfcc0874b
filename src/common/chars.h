// Character classes and the file-name comparison that the programs' texts and names share.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A blank or a control code (0 to 32): what separates the words of a number's text.
inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// "\" and "/" both separate the directories of a name.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// A name's character as the file system compares it: ASCII letters without regard to case, and
// both separators alike.
inline char FoldNameChar(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c == '/' ? '\\' : c;
}

// Whether two names name the same file as the file system compares them (FoldNameChar).
inline bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldNameChar(a[i]) != FoldNameChar(b[i])) return false;
  }
  return true;
}

}  // namespace common
