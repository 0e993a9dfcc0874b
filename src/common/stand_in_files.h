// Readable files that stand in for others: a small file read whole at its first read and served
// from memory afterwards (an old DDA file is read twice, and each read that reaches the operating
// system costs more than the bytes it brings), and a file lent by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/text_file.h"
#include "platform/env.h"

namespace common {

// A ReadableFile that reads the file it wraps whole, in one read, the first time it is asked for
// its size or bytes, and answers every later call from that copy: changes made to the file after
// that are not seen. A file larger than `max_bytes` is not copied; calls then go to the file.
class CopiedFile : public platform::ReadableFile {
 public:
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{16} << 20;

  explicit CopiedFile(std::unique_ptr<platform::ReadableFile> file,
                      std::uint64_t max_bytes = kMaxBytes)
      : file_(std::move(file)), max_bytes_(max_bytes) {}

  platform::IoStatus Size(std::uint64_t* size) override;
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* delivered) override;
  platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
    return file_->ModificationStamp(stamp);
  }

 private:
  // Reads the file unless done. True when the copy serves; false when the calls go to the file,
  // or, with status_ not ok, when the file could not be read.
  bool Load();

  std::unique_ptr<platform::ReadableFile> file_;
  std::uint64_t max_bytes_;
  bool tried_ = false;
  bool loaded_ = false;
  platform::IoStatus status_;
  std::string bytes_;
};

// Lets a reader read a file that stays its owner's: every call goes to the lent file.
class BorrowedFile : public platform::ReadableFile {
 public:
  explicit BorrowedFile(platform::ReadableFile& file) : file_(file) {}
  platform::IoStatus Size(std::uint64_t* size) override { return file_.Size(size); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* delivered) override {
    return file_.ReadAt(offset, dst, delivered);
  }
  platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
    return file_.ModificationStamp(stamp);
  }

 private:
  platform::ReadableFile& file_;
};

// Opens `name` for reading as a CopiedFile under a TextReader; on failure `*reader` is left as it
// was. A file whose bytes lie in memory already is read where it lies, and must then not change
// while it is read.
platform::IoStatus OpenWholeText(platform::Env& env, std::string_view name, EndMark end_mark,
                                 std::unique_ptr<TextReader>* reader);

}  // namespace common
