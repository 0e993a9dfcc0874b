// The room a conversion asks of the drive, as roomgate tests it.
#pragma once

#include <cstdint>

namespace common {

// roomgate passes a drive with more free bytes than this; convert --check says where a
// conversion needs more.
inline constexpr std::int64_t kRequiredRoom = 2'500'000;

}  // namespace common
