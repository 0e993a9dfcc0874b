// The control sequences the console policy writes ("ESC [ n;n... letter"), read for a console that
// cannot take them itself and is driven through its API instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct ControlSequence {
  static constexpr std::size_t kMaxParams = 8;

  char command = 0;  // the final letter; 0 for an ESC that starts no complete sequence
  int params[kMaxParams] = {};
  std::size_t param_count = 0;  // parameters past kMaxParams are dropped
  std::size_t length = 0;       // the bytes the sequence takes, its ESC included

  std::span<const int> Params() const { return {params, param_count}; }
};

// Reads the sequence at the start of `bytes`, which begins with ESC. An ESC without "[" after it
// is a sequence of its own (length 1); an unfinished sequence takes the rest of the bytes.
// A parameter keeps its first four digits.
ControlSequence ReadControlSequence(std::string_view bytes);

// The console API's colour attribute (foreground in the low 4 bits, background in the next 4; blue
// 1, green 2, red 4, bright 8) after the parameters of a colour sequence ("m"): none or 0 gives
// `defaults` back, 30-37 and 90-97 set the foreground, 40-47 and 100-107 the background (ANSI
// order: black, red, green, yellow, blue, magenta, cyan, white); others change nothing.
std::uint16_t ApplyColours(std::uint16_t attributes, std::uint16_t defaults,
                           std::span<const int> params);

}  // namespace platform
