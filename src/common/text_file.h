// Text files as the programs read and write them. A line read keeps at most 255 characters (the
// rest of a longer line is skipped) and ends at CR LF, a lone CR or a lone LF. A file ends at its
// physical end or at a Ctrl-Z (code 26); files that hold field values use the stricter rule that
// a Ctrl-Z ends the file only when every byte after it is a Ctrl-Z too. Lines written end CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_ops.h"
#include "platform/env.h"

namespace common {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr char kCtrlZByte = 26;

enum class EndMark {
  kCtrlZ,          // the first Ctrl-Z ends the file
  kTrailingCtrlZ,  // only a Ctrl-Z that starts a run of Ctrl-Z up to the physical end
};

// Buffered reader of a text file. Errors are sticky: after one, the reader is at its end and
// status() tells what happened.
class TextReader {
 public:
  explicit TextReader(std::unique_ptr<platform::ReadableFile> file,
                      EndMark end_mark = EndMark::kCtrlZ);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens the file `name` of `env` for reading; on failure `*reader` is left as it was.
  static platform::IoStatus Open(platform::Env& env, std::string_view name, EndMark end_mark,
                                 std::unique_ptr<TextReader>* reader);

  // True at the end of the file (or after an error).
  bool AtEnd() { return !HasPlainByte() && !NextAvailable(); }
  // Reads the next line: its first 255 characters, without the line end; the rest of the line
  // and the line end are consumed. The view stays valid until the next call. At the end of the
  // file gives an empty line.
  std::string_view ReadLine();
  // Reads one character; at the end of the file gives Ctrl-Z (26) and AtEnd() is true.
  char ReadChar() { return HasPlainByte() || NextAvailable() ? buffer_[pos_++] : kCtrlZByte; }
  // Reads the bytes up to the next CR, LF or Ctrl-Z that have already been read from the file,
  // perhaps none: a fast path for callers that go through text a character at a time. The view
  // stays valid until the next call.
  std::string_view ReadPlainRun();
  // The bytes from here to the end of the file, when the buffer holds them all already and no
  // Ctrl-Z is among them: for a caller that passes once over the rest of a small file. Reading
  // goes on from here all the same.
  std::optional<std::string_view> BufferedRest();
  // Starts again at the beginning of the file.
  void Rewind();
  // The first error met, ok when none.
  platform::IoStatus status() const { return status_; }

 private:
  // Whether the next byte is in buffer_ and is not a Ctrl-Z: the common case, answered inline.
  bool HasPlainByte() const { return pos_ < filled_ && buffer_[pos_] != kCtrlZByte; }
  // Makes the next byte available in buffer_; false at the physical end or after an error.
  bool Fill();
  // Like Fill, and false as well when the next byte is the end mark.
  bool NextAvailable();
  // Whether the Ctrl-Z at pos_ ends the file; reads ahead as far as needed.
  bool IsEndMarkHere();
  // The first CR, LF or Ctrl-Z in buffer_ from `from` on, or filled_.
  std::size_t PlainRunEnd(std::size_t from);
  // Forgets the places found, when buffer_ takes other bytes.
  void ForgetPlaces() { next_cr_ = next_lf_ = next_mark_ = kNotSearched; }

  std::unique_ptr<platform::ReadableFile> file_;
  EndMark end_mark_;
  platform::IoStatus status_;
  std::string buffer_;               // a chunk of the file; its first filled_ bytes are valid
  std::size_t filled_ = 0;           // bytes delivered by the last read
  std::size_t pos_ = 0;              // next byte in buffer_
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::uint64_t content_until_ = 0;  // a Ctrl-Z before this offset is content, not an end mark
  bool physical_end_ = false;        // nothing follows the bytes in buffer_
  bool at_end_mark_ = false;         // pos_ is at the end mark
  // Where the next CR, LF and Ctrl-Z lie in buffer_ (filled_ for none), as last found.
  std::size_t next_cr_ = kNotSearched;
  std::size_t next_lf_ = kNotSearched;
  std::size_t next_mark_ = kNotSearched;
  std::string line_;
  std::string look_ahead_;
};

// Buffered writer of a text file. The text reaches the file at Flush or Close, or whenever 64 KiB
// have gathered, so a small file is written in one call. Errors are sticky: status() tells the
// first one, and Flush and Close return it.
class TextWriter {
 public:
  explicit TextWriter(std::unique_ptr<platform::WritableFile> file);
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();  // flushes and closes, discarding errors (a shortage of memory too)

  void Write(std::string_view text);
  // The text followed by CR LF.
  void WriteLine(std::string_view text);
  // Hands the buffer to the operating system (no sync to the disk).
  platform::IoStatus Flush();
  platform::IoStatus Close();
  const platform::IoStatus& status() const { return status_; }

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{64} << 10;
  static constexpr std::size_t kFirstBytes = std::size_t{4} << 10;

  std::unique_ptr<platform::WritableFile> file_;
  std::string buffer_;
  platform::IoStatus status_;
};

}  // namespace common
