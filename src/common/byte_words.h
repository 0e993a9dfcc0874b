// Tests on eight bytes of text at once, for the loops that pass over long runs of plain text.
#pragma once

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

}  // namespace common
