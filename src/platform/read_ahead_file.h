// The part of a system layer's ReadableFile that is the same on every system: the read-ahead
// window and the answers kept from the open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/env.h"

namespace platform {

// A ReadAt is served from a window filled by one read at the offset asked, 4 KiB at first and
// twice as much at every fill up to 64 KiB, so a scan in file order costs one system call per
// window and a file opened for a few hundred bytes costs no more than those. A read that reaches
// the end the file had at its open, or one of 64 KiB or more, goes straight to the caller. The
// window shows the file as it stood when the window was filled.
//
// The first Size and the first ModificationStamp are answered from what the open found, as if they
// had been asked at once: a file is mostly opened to be read whole, and asking the system again a
// moment later would cost a call each.
class ReadAheadFile : public ReadableFile {
 public:
  ReadAheadFile(std::uint64_t opened_size, std::uint64_t opened_stamp);
  ReadAheadFile(const ReadAheadFile&) = delete;
  ReadAheadFile& operator=(const ReadAheadFile&) = delete;

  IoStatus Size(std::uint64_t* size) final;
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* delivered) final;
  IoStatus ModificationStamp(std::uint64_t* stamp) final;

 protected:
  // Reads from the system until `dst` is full or the file ends.
  virtual IoStatus ReadFromSystem(std::uint64_t offset, std::span<std::uint8_t> dst,
                                  std::size_t* delivered) = 0;
  // The file's size and stamp as the system gives them now.
  virtual IoStatus QuerySystem(std::uint64_t* size, std::uint64_t* stamp) = 0;

 private:
  static constexpr std::size_t kMinWindowBytes = std::size_t{4} << 10;
  static constexpr std::size_t kMaxWindowBytes = std::size_t{64} << 10;

  std::uint64_t opened_size_;
  std::uint64_t opened_stamp_;
  bool size_fresh_ = true;
  bool stamp_fresh_ = true;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_capacity_ = 0;
  std::size_t next_window_bytes_ = kMinWindowBytes;
  std::uint64_t window_offset_ = 0;
  std::size_t window_size_ = 0;
};

}  // namespace platform
