/*
 * Splits one escape sequence into its letter, numbers and length in a single pass, then turns the
 * numbers of a colour sequence into a console attribute. Neither function keeps state: the caller
 * hands the current attribute in and stores the one it gets back. The length is set for unfinished
 * sequences too, so a caller can always step past what was read.
 */
#include "platform/console_sequences.h"

namespace platform {
namespace {

// The console's bits for an ANSI colour number: ANSI counts red 1, green 2, blue 4.
std::uint16_t ConsoleColour(int ansi, bool bright) {
  // Red and blue trade places and green keeps its bit: ANSI 3 (yellow) becomes 4 + 2 = 6, or 14
  // when bright.
  std::uint16_t colour = 0;
  if ((ansi & 1) != 0) colour |= 4;
  if ((ansi & 2) != 0) colour |= 2;
  if ((ansi & 4) != 0) colour |= 1;
  if (bright) colour |= 8;
  return colour;
}

}  // namespace

ControlSequence ReadControlSequence(std::string_view bytes) {
  ControlSequence sequence;
  if (bytes.size() < 2 || bytes[1] != '[') {
    sequence.length = bytes.empty() ? 0 : 1;
    return sequence;
  }
  std::size_t at = 2;
  for (; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c >= '0' && c <= '9') {
      if (sequence.param_count == 0) sequence.param_count = 1;
      if (sequence.param_count <= ControlSequence::kMaxParams) {
        int& param = sequence.params[sequence.param_count - 1];
        // Testing before multiplying stops the growth at four digits, so a long run of digits
        // cannot overflow the int: 123456 stays 1234.
        if (param < 1000) param = param * 10 + (c - '0');
      }
    } else if (c == ';') {
      // "ESC [ ; 5 H": an empty parameter before a ";" counts, as 0.
      sequence.param_count = (sequence.param_count == 0 ? 1 : sequence.param_count) + 1;
    } else {
      break;
    }
  }
  // The count may run past the array during the loop, which is how the digits of surplus
  // parameters get skipped. It must be cut back before Params() builds a span from it.
  if (sequence.param_count > ControlSequence::kMaxParams) {
    sequence.param_count = ControlSequence::kMaxParams;
  }
  // The bytes ended before a letter came: command stays 0, while the parameters read so far are
  // kept.
  if (at == bytes.size()) {
    sequence.length = at;
    return sequence;
  }
  sequence.command = bytes[at];
  sequence.length = at + 1;
  return sequence;
}

std::uint16_t ApplyColours(std::uint16_t attributes, std::uint16_t defaults,
                           std::span<const int> params) {
  constexpr std::uint16_t kForeground = 0x0f;
  constexpr std::uint16_t kBackground = 0xf0;
  if (params.empty()) return defaults;
  for (const int param : params) {
    if (param == 0) {
      attributes = defaults;
    } else if ((param >= 30 && param <= 37) || (param >= 90 && param <= 97)) {
      // Only the other half survives the mask, so a colour replaces the old one instead of mixing
      // with it. The last digit is the ANSI number: 93 gives 3, bright.
      attributes = static_cast<std::uint16_t>((attributes & kBackground) |
                                              ConsoleColour(param % 10, param >= 90));
    } else if ((param >= 40 && param <= 47) || (param >= 100 && param <= 107)) {
      attributes = static_cast<std::uint16_t>((attributes & kForeground) |
                                              (ConsoleColour(param % 10, param >= 100) << 4));
    }
  }
  return attributes;
}

}  // namespace platform
