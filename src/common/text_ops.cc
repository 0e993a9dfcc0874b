// Trimming, name cutting and integer conversion.
#include "common/text_ops.h"

#include <algorithm>
#include <limits>

#include "common/chars.h"

namespace common {

std::string_view TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

std::string_view StripExtension(std::string_view name) {
  // Without a point find gives npos, the largest size_t, and min turns it into the full length.
  return name.substr(0, std::min(name.find('.'), name.size()));
}

namespace {

int DigitValue(char c, bool hex) {
  if (IsDigit(c)) return c - '0';
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns a 0-based index into a 1-based position. The cap at 32767 keeps a very long text from
// wrapping to a negative position or to 0, which would mean success.
ParsedInteger Failure(std::size_t index) {
  const std::size_t position =
      std::min<std::size_t>(index + 1, std::numeric_limits<std::int16_t>::max());
  return {0, static_cast<std::int16_t>(position)};
}

}  // namespace

ParsedInteger ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // The limit is tested after every digit, so the 64-bit magnitude cannot overflow. It applies
  // before the sign: "-2147483648" is refused too.
  const std::uint64_t limit = hex ? 0xFFFF'FFFFu : 0x7FFF'FFFFu;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  const std::size_t first_digit = i;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return Failure(i);
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) return Failure(i);
  }
  // No digit was found: "-" stops at index 1 and gives position 2.
  if (i == first_digit) return Failure(i);
  // A hexadecimal number fills all 32 bits: $FFFFFFFF is -1.
  const auto bits = static_cast<std::uint32_t>(magnitude);
  // Negating as unsigned avoids signed overflow: for "-$10", 0 - 16 is 0xFFFFFFF0, which is -16.
  const auto value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
  return {value, 0};
}

}  // namespace common
