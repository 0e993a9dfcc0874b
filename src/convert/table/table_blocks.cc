// Block reads into the BlockBuffer and the bounds of the current record within it.
#include "convert/table/table_blocks.h"

#include <algorithm>

namespace convert {

platform::IoStatus ReadTableBlocks(platform::ReadableFile& file, std::uint64_t block_no,
                                   std::size_t count, std::span<std::uint8_t> buffer,
                                   std::size_t* delivered) {
  *delivered = 0;
  // Dividing the buffer size, instead of multiplying the count, keeps a huge count from
  // overflowing and passing the check.
  if (count > buffer.size() / kTableBlockSize) {
    return platform::IoStatus::Error(platform::IoError::kReadFault);
  }
  return file.ReadAt(block_no * kTableBlockSize, buffer.first(count * kTableBlockSize), delivered);
}

std::span<const std::uint8_t> RecordBytes(const RunState& state, std::size_t start,
                                          std::size_t width) {
  const std::span<const std::uint8_t> buffer = state.Form->BlockBuffer;
  // RecordOffset counts from 1. An offset of 0 wraps to a huge number, which the minimum turns
  // into the buffer's end and so into an empty record.
  const std::size_t first = std::min<std::size_t>(state.RecordOffset - 1u, buffer.size());
  const std::span<const std::uint8_t> record =
      buffer.subspan(first, std::min<std::size_t>(state.RecordLength, buffer.size() - first));
  // Has to come before the subtraction below, which would wrap for a start beyond the record.
  if (start >= record.size()) return {};
  return record.subspan(start, std::min(width, record.size() - start));
}

}  // namespace convert
