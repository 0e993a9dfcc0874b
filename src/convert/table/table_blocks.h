// The BlockBuffer as the table reader fills and reads it: whole 128-byte blocks of the data table
// read into its start, and the current record's bytes within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

inline constexpr std::size_t kTableBlockSize = 128;

// Reads `count` blocks of `file`, from block `block_no` on, into the start of `buffer`.
// `*delivered` is the count of bytes the file gave: fewer than asked at its end, which is no
// error. A request larger than the buffer reads nothing and fails with IoError::kReadFault.
platform::IoStatus ReadTableBlocks(platform::ReadableFile& file, std::uint64_t block_no,
                                   std::size_t count, std::span<std::uint8_t> buffer,
                                   std::size_t* delivered);

// Bytes `start` to `start` + `width` - 1 of the current record (its deletion flag being byte 0),
// as far as they lie within the record: the RecordLength bytes from BlockBuffer position
// RecordOffset, and within the BlockBuffer. Callers take the bytes that the span lacks as blanks.
std::span<const std::uint8_t> RecordBytes(const RunState& state, std::size_t start,
                                          std::size_t width);

}  // namespace convert
