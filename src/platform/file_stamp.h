// The stamps the system layers give files and directories: the facts that change with a file's
// content (its modification time, identity and size) mixed into one value.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace platform {

// Mixes the parts in order; a change in any part changes the result.
inline std::uint64_t MixStamp(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t stamp = 0;
  for (const std::uint64_t part : parts) {
    std::uint64_t x = stamp ^ part;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9u;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebu;
    x ^= x >> 31;
    stamp = x;
  }
  return stamp;
}

}  // namespace platform
