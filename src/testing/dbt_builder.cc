// The dBase III memo file writer for tests and tools.
#include "testing/dbt_builder.h"

#include <algorithm>

#include "common/text_file.h"

namespace testsupport {
namespace {

constexpr char kEndMark = common::kCtrlZByte;
constexpr char kMemoVersion = 3;

}  // namespace

std::uint32_t DbtBuilder::AddText(std::string_view text) {
  // PutBytes keeps blocks_ a whole number of blocks, so the division is exact and names the first
  // block past everything stored: 512 / 512 = 1 on a fresh builder.
  const auto block = static_cast<std::uint32_t>(blocks_.size() / kBlockSize);
  std::string bytes(text);
  bytes.append(2, kEndMark);
  PutBytes(block, bytes);
  return block;
}

DbtBuilder& DbtBuilder::PutBytes(std::uint32_t block, std::string_view bytes) {
  const std::size_t at = std::size_t{block} * kBlockSize;
  const std::size_t end = at + bytes.size();
  // Rounds the end up to a whole block: three bytes put in block 1 end at 515, which gives 1024. A
  // block that is already long enough is left at its size, so later blocks survive.
  const std::size_t padded = (end + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (blocks_.size() < padded) blocks_.resize(padded, '\0');
  std::copy(bytes.begin(), bytes.end(), blocks_.begin() + static_cast<std::ptrdiff_t>(at));
  return *this;
}

DbtBuilder& DbtBuilder::TruncateTo(std::size_t size) {
  truncate_to_ = size;
  return *this;
}

std::string DbtBuilder::Build() const {
  // Works on a copy, so Build can be called again after more texts. The header fields overwrite
  // bytes 0 to 3 and 16, even where PutBytes filled block 0.
  std::string bytes = blocks_;
  const auto next_free = static_cast<std::uint32_t>(bytes.size() / kBlockSize);
  // Least significant byte first; taken before the cut, so the number still counts the blocks that
  // TruncateTo removes.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((next_free >> (8 * i)) & 0xFF);
  bytes[16] = kMemoVersion;
  if (truncate_to_) bytes.resize(std::min(bytes.size(), *truncate_to_));
  return bytes;
}

}  // namespace testsupport
