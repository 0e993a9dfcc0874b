#include "platform/read_ahead_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace platform {

ReadAheadFile::ReadAheadFile(std::uint64_t opened_size, std::uint64_t opened_stamp)
    : opened_size_(opened_size), opened_stamp_(opened_stamp) {}

IoStatus ReadAheadFile::Size(std::uint64_t* size) {
  if (std::exchange(size_fresh_, false)) {
    *size = opened_size_;
    return IoStatus::Ok();
  }
  std::uint64_t stamp = 0;
  return QuerySystem(size, &stamp);
}

IoStatus ReadAheadFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                               std::size_t* delivered) {
  *delivered = 0;
  if (dst.empty()) return IoStatus::Ok();
  if (offset >= window_offset_ && offset - window_offset_ <= window_size_ &&
      dst.size() <= window_size_ - (offset - window_offset_)) {
    std::memcpy(dst.data(), window_.get() + (offset - window_offset_), dst.size());
    *delivered = dst.size();
    return IoStatus::Ok();
  }
  // A read that reaches the end the file had at its open (a small file read whole) or that is
  // larger than the window gains nothing from a copy through the window.
  if (dst.size() >= kMaxWindowBytes || offset + dst.size() > opened_size_) {
    return ReadFromSystem(offset, dst, delivered);
  }

  // The window starts small and doubles with every fill: a file opened for a few hundred bytes
  // (a memo text, a DDA file) costs no more than those, a table read through soon reads 64 KiB
  // a call. Left unfilled: only the bytes a read delivers are ever served.
  const std::size_t wanted = std::max(dst.size(), next_window_bytes_);
  next_window_bytes_ = std::min(2 * next_window_bytes_, kMaxWindowBytes);
  if (window_capacity_ < wanted) {
    window_capacity_ = std::bit_ceil(wanted);
    window_ = std::make_unique_for_overwrite<std::uint8_t[]>(window_capacity_);
  }
  window_size_ = 0;
  std::size_t filled = 0;
  const IoStatus status = ReadFromSystem(offset, {window_.get(), wanted}, &filled);
  if (!status.ok()) return status;
  window_offset_ = offset;
  window_size_ = filled;
  const std::size_t count = std::min(filled, dst.size());
  std::memcpy(dst.data(), window_.get(), count);
  *delivered = count;
  return IoStatus::Ok();
}

IoStatus ReadAheadFile::ModificationStamp(std::uint64_t* stamp) {
  if (std::exchange(stamp_fresh_, false)) {
    *stamp = opened_stamp_;
    return IoStatus::Ok();
  }
  std::uint64_t size = 0;
  return QuerySystem(&size, stamp);
}

}  // namespace platform
