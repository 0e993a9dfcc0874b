// The measure of free memory that reserve tests use: a fixed budget per form, charged by the
// allocations a form makes and given back with them. It stands in for "the largest free block".
#pragma once

#include <cstddef>

namespace platform {

class MemoryBudget {
 public:
  // Large enough that no valid table is refused: 799 fields of the longest lines, memo text,
  // the block buffer and the working buffers fit many times over.
  static constexpr std::size_t kDefaultBytes = std::size_t{256} << 20;

  explicit MemoryBudget(std::size_t total = kDefaultBytes) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The largest block that could still be allocated.
  std::size_t LargestFreeBlock() const { return total_ - used_; }
  std::size_t Used() const { return used_; }

  // Charges `bytes`; false, and nothing charged, when fewer are free.
  bool TryCharge(std::size_t bytes) {
    if (bytes > LargestFreeBlock()) return false;
    used_ += bytes;
    return true;
  }
  void Release(std::size_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }

 private:
  std::size_t total_;
  std::size_t used_ = 0;
};

}  // namespace platform
