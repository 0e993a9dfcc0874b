// Tests on eight bytes of text at once, for the loops that pass over long runs of plain text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common {

inline constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

// The eight bytes at `at`, in any order: the tests below ask only whether one of them is a value.
inline std::uint64_t LoadWord(const void* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

namespace byte_words {
inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;
}  // namespace byte_words

// Whether one of the eight bytes of `word` is below `bound`, which is at most 128.
inline bool WordHasByteBelow(std::uint64_t word, std::uint8_t bound) {
  return ((word - byte_words::kOnes * bound) & ~word & byte_words::kHighs) != 0;
}

// Whether one of the eight bytes of `word` is `byte`.
inline bool WordHasByte(std::uint64_t word, std::uint8_t byte) {
  return WordHasByteBelow(word ^ (byte_words::kOnes * byte), 1);
}

// The high bit of each byte of `word` that is `byte`, and no other bit.
inline std::uint64_t BytesEqual(std::uint64_t word, std::uint8_t byte) {
  constexpr std::uint64_t kLow7 = ~byte_words::kHighs;
  const std::uint64_t other = word ^ (byte_words::kOnes * byte);  // zero where equal
  return ~(((other & kLow7) + kLow7) | other) & byte_words::kHighs;
}

// The place among the eight bytes of a word, as they lie in memory, of the first byte whose high
// bit `marks` (not zero) holds.
inline std::size_t FirstMarkedByte(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

}  // namespace common
