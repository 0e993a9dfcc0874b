// Text files read in large chunks and written in one piece.
#include "common/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace common {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::span<std::uint8_t> AsBytes(std::string& buffer) {
  return {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()};
}

}  // namespace

TextReader::TextReader(std::unique_ptr<platform::ReadableFile> file, EndMark end_mark)
    : file_(std::move(file)), end_mark_(end_mark) {}

platform::IoStatus TextReader::Open(platform::Env& env, std::string_view name, EndMark end_mark,
                                    std::unique_ptr<TextReader>* reader) {
  std::unique_ptr<platform::ReadableFile> file;
  const platform::IoStatus status = env.OpenForReading(name, &file);
  if (status.ok()) *reader = std::make_unique<TextReader>(std::move(file), end_mark);
  return status;
}

bool TextReader::Fill() {
  if (pos_ < filled_) return true;
  if (physical_end_ || !status_.ok()) return false;
  if (buffer_.empty()) {
    // The size only chooses how much to allocate: a small file gets a small buffer (one byte
    // more than its size, so the first read already meets the end). The delivered counts alone
    // bound what is read, so a file that grows or shrinks meanwhile is still read safely.
    std::size_t bytes = kChunkBytes;
    std::uint64_t size = 0;
    if (file_->Size(&size).ok() && size < kChunkBytes) bytes = static_cast<std::size_t>(size) + 1;
    buffer_.resize(bytes);
  } else if (buffer_.size() < kChunkBytes && filled_ == buffer_.size()) {
    // The file has grown past the size it had: it is read on in whole chunks. A small buffer
    // read again from the start (Rewind) keeps its size.
    buffer_.resize(kChunkBytes);
  }
  buffer_offset_ += filled_;
  pos_ = 0;
  filled_ = 0;
  ForgetPlaces();
  std::size_t delivered = 0;
  status_ = file_->ReadAt(buffer_offset_, AsBytes(buffer_), &delivered);
  if (!status_.ok()) return false;
  filled_ = std::min(delivered, buffer_.size());
  physical_end_ = filled_ < buffer_.size();
  return filled_ > 0;
}

bool TextReader::NextAvailable() {
  if (at_end_mark_ || !Fill()) return false;
  return buffer_[pos_] != kCtrlZByte || !IsEndMarkHere();
}

bool TextReader::IsEndMarkHere() {
  if (end_mark_ == EndMark::kCtrlZ) return at_end_mark_ = true;
  if (buffer_offset_ + pos_ < content_until_) return false;
  // Remembering where the run of Ctrl-Z ends keeps a long run of them linear to read.
  const auto in_buffer = std::find_if(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                      buffer_.begin() + static_cast<std::ptrdiff_t>(filled_),
                                      [](char c) { return c != kCtrlZByte; });
  if (in_buffer != buffer_.begin() + static_cast<std::ptrdiff_t>(filled_)) {
    content_until_ = buffer_offset_ + static_cast<std::uint64_t>(in_buffer - buffer_.begin());
    return false;
  }
  if (!physical_end_) {
    look_ahead_.resize(kChunkBytes);
    std::uint64_t offset = buffer_offset_ + filled_;
    for (;;) {
      std::size_t delivered = 0;
      status_ = file_->ReadAt(offset, AsBytes(look_ahead_), &delivered);
      if (!status_.ok()) break;
      delivered = std::min(delivered, look_ahead_.size());
      const auto end = look_ahead_.begin() + static_cast<std::ptrdiff_t>(delivered);
      const auto other =
          std::find_if(look_ahead_.begin(), end, [](char c) { return c != kCtrlZByte; });
      if (other != end) {
        content_until_ = offset + static_cast<std::uint64_t>(other - look_ahead_.begin());
        return false;
      }
      if (delivered < look_ahead_.size()) break;
      offset += delivered;
    }
  }
  return at_end_mark_ = true;
}

std::string_view TextReader::ReadLine() {
  line_.clear();
  // Most lines lie whole in the buffer, their line end with them: they are given from there.
  if (NextAvailable() && !IsLineEnd(buffer_[pos_])) {
    const std::size_t run_end = PlainRunEnd(pos_ + 1);
    const char end = run_end < filled_ ? buffer_[run_end] : '\0';
    if (IsLineEnd(end) && run_end - pos_ <= kMaxLineLength &&
        (end == '\n' || run_end + 1 < filled_)) {
      const std::string_view line(buffer_.data() + pos_, run_end - pos_);
      pos_ = run_end + (end == '\r' && buffer_[run_end + 1] == '\n' ? 2 : 1);
      return line;
    }
  }
  while (NextAvailable()) {
    const char c = buffer_[pos_];
    if (c == '\r' || c == '\n') {
      ++pos_;
      if (c == '\r' && NextAvailable() && buffer_[pos_] == '\n') ++pos_;
      break;
    }
    // NextAvailable has judged a Ctrl-Z at pos_ to be content; the run goes to the next line
    // end or Ctrl-Z.
    const std::size_t run_end = PlainRunEnd(pos_ + 1);
    const std::size_t room = kMaxLineLength - line_.size();
    line_.append(buffer_, pos_, std::min(run_end - pos_, room));
    pos_ = run_end;
  }
  return line_;
}

std::string_view TextReader::ReadPlainRun() {
  const std::size_t end = PlainRunEnd(pos_);
  const std::string_view run(buffer_.data() + pos_, end - pos_);
  pos_ = end;
  return run;
}

std::size_t TextReader::PlainRunEnd(std::size_t from) {
  // A DDA line of a memo text is long: the library's search passes it many bytes at a time.
  const std::string_view text(buffer_.data(), filled_);
  return std::min({NextOf(text, '\r', from, &next_cr_), NextOf(text, '\n', from, &next_lf_),
                   NextOf(text, kCtrlZByte, from, &next_mark_)});
}

std::optional<std::string_view> TextReader::BufferedRest() {
  if (!status_.ok() || !physical_end_ || at_end_mark_ ||
      NextOf(std::string_view(buffer_.data(), filled_), kCtrlZByte, pos_, &next_mark_) < filled_) {
    return std::nullopt;
  }
  return std::string_view(buffer_.data() + pos_, filled_ - pos_);
}

void TextReader::Rewind() {
  buffer_offset_ = 0;
  filled_ = 0;
  ForgetPlaces();
  pos_ = 0;
  content_until_ = 0;
  physical_end_ = false;
  at_end_mark_ = false;
}

TextWriter::TextWriter(std::unique_ptr<platform::WritableFile> file) : file_(std::move(file)) {
  // Most files written are smaller: their buffer is allocated once.
  buffer_.reserve(kFirstBytes);
}

TextWriter::~TextWriter() {
  // A destructor may run while a shortage of memory unwinds the program: nothing may leave it.
  try {
    Close();
  } catch (const std::bad_alloc&) {
  }
}

void TextWriter::Write(std::string_view text) {
  if (!file_ && status_.ok()) status_ = platform::IoStatus::Error(platform::IoError::kOther);
  if (!status_.ok()) return;
  buffer_.append(text);
  if (buffer_.size() >= kFlushBytes) Flush();
}

void TextWriter::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

platform::IoStatus TextWriter::Flush() {
  if (status_.ok() && !buffer_.empty()) status_ = file_->Append(buffer_);
  buffer_.clear();
  return status_;
}

platform::IoStatus TextWriter::Close() {
  Flush();
  if (file_) {
    const platform::IoStatus closed = file_->Close();
    file_.reset();
    if (status_.ok()) status_ = closed;
  }
  return status_;
}

}  // namespace common
