// Whole-file reads for the small files that are read more than once.
#include "common/stand_in_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace common {

bool CopiedFile::Load() {
  if (tried_) return loaded_;
  tried_ = true;
  std::uint64_t size = 0;
  status_ = file_->Size(&size);
  if (!status_.ok()) return false;
  if (size > max_bytes_) return false;
  // One byte more than the size shows the end in the same read; a file that has grown meanwhile
  // is read on until a read comes back short.
  std::size_t filled = 0;
  std::size_t asked = static_cast<std::size_t>(size) + 1;
  for (;;) {
    bytes_.resize(filled + asked);
    std::size_t got = 0;
    status_ = file_->ReadAt(
        filled, std::span(reinterpret_cast<std::uint8_t*>(bytes_.data()) + filled, asked), &got);
    if (!status_.ok()) return false;
    filled += got;
    if (got < asked) break;
    asked = std::max<std::size_t>(filled, 4096);
  }
  bytes_.resize(filled);
  loaded_ = true;
  return true;
}

platform::IoStatus CopiedFile::Size(std::uint64_t* size) {
  if (!Load()) return status_.ok() ? file_->Size(size) : status_;
  *size = bytes_.size();
  return status_;
}

platform::IoStatus CopiedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                                      std::size_t* delivered) {
  *delivered = 0;
  if (!Load()) return status_.ok() ? file_->ReadAt(offset, dst, delivered) : status_;
  if (offset < bytes_.size()) {
    *delivered =
        std::min<std::size_t>(dst.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dst.data(), bytes_.data() + offset, *delivered);
  }
  return status_;
}

platform::IoStatus OpenWholeText(platform::Env& env, std::string_view name, EndMark end_mark,
                                 std::unique_ptr<TextReader>* reader) {
  std::unique_ptr<platform::ReadableFile> file;
  const platform::IoStatus opened = env.OpenForReading(name, &file);
  if (!opened.ok()) return opened;
  if (!file->InMemory()) file = std::make_unique<CopiedFile>(std::move(file));
  *reader = std::make_unique<TextReader>(std::move(file), end_mark);
  return opened;
}

}  // namespace common
