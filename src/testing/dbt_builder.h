// DbtBuilder: writes dBase III memo files for tests: 512-byte blocks, block 0 the file header,
// memo texts placed block by block as dBase places them, raw bytes anywhere, and a cut file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class DbtBuilder {
 public:
  static constexpr std::size_t kBlockSize = 512;

  DbtBuilder() = default;

  // Places the text, followed by two end marks (code 26), at the next free block, padded to whole
  // blocks, and gives the number of its first block (1 for the first text).
  std::uint32_t AddText(std::string_view text);
  // Puts these bytes at the start of `block`, as they are (no end mark); the file grows with
  // zero bytes to hold them. The next free block moves past them.
  DbtBuilder& PutBytes(std::uint32_t block, std::string_view bytes);
  // Cuts the built file to its first `size` bytes.
  DbtBuilder& TruncateTo(std::size_t size);

  // The whole file; its header names the next free block.
  std::string Build() const;

 private:
  std::string blocks_ = std::string(kBlockSize, '\0');  // block 0 is the header
  std::optional<std::size_t> truncate_to_;
};

}  // namespace testsupport
