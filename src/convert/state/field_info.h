// One field of the open data table: its type letter, its first byte within the record (the
// deletion flag being byte 0) and its width.
#pragma once

#include <cstdint>

namespace convert {

struct FieldInfo {
  char Type = ' ';
  // 32 bits: the starts of 799 fields of 255 bytes do not fit in 16.
  std::uint32_t Start = 0;
  std::uint8_t Width = 0;
};

}  // namespace convert
