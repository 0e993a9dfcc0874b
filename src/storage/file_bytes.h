// The bytes of one held file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace storage {

// A run holds hundreds of thousands of files, most of them read whole or written at once, and
// grows a few of them by parts. Bytes had whole, or written at once into an empty file, lie in a
// block of their size; bytes that grow again lie in one of the next power of two, so that
// growing by parts copies each byte a few times at most. The room is not kept but follows from
// the size, which it is never less than: 16 bytes where a vector's size and room take 24.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::string_view bytes) : size_(bytes.size() & kMostSize) {
    if (bytes.empty()) return;
    data_.reset(new char[bytes.size()]);
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
  FileBytes& operator=(FileBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    grown_ = other.grown_;
    other.size_ = 0;
    other.grown_ = false;
    return *this;
  }

  std::size_t size() const { return static_cast<std::size_t>(size_); }
  char* data() { return data_.get(); }
  std::string_view view() const { return {data_.get(), size()}; }

  // Cuts the bytes to `size`, or adds zero bytes up to it.
  void Resize(std::size_t size) {
    const std::size_t old_size = size_;
    if (size > Room()) {
      // Bytes written at once into an empty file take their size; bytes that grow again, room
      // for more.
      const bool grown = old_size > 0;
      std::unique_ptr<char[]> block(new char[grown ? std::bit_ceil(size) : size]);
      if (grown) std::memcpy(block.get(), data_.get(), old_size);
      data_ = std::move(block);
      grown_ = grown;
    }
    if (size > old_size) std::memset(data_.get() + old_size, 0, size - old_size);
    size_ = size & kMostSize;
  }

 private:
  // A grown block's room is the power of two of the size it was made for. The size has only
  // fallen since, or risen within that room: the power of two of the size now is no more.
  std::size_t Room() const { return grown_ ? std::bit_ceil(size()) : size(); }
  static constexpr std::uint64_t kMostSize = (std::uint64_t{1} << 63) - 1;

  std::unique_ptr<char[]> data_;
  std::uint64_t size_ : 63 = 0;
  std::uint64_t grown_ : 1 = false;
};

static_assert(sizeof(FileBytes) == 16);

}  // namespace storage
