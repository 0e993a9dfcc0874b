// The serial counter: read, advanced, written back in the real-number form.
#include "convert/dda/serial_counter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "common/chars.h"
#include "common/console.h"
#include "common/fatal.h"
#include "common/real_text.h"
#include "common/stand_in_files.h"
#include "common/text_file.h"

namespace convert {

namespace {

constexpr std::string_view kCounterName = "SL.CNT";
constexpr double kFirstSerial = 10000;
constexpr std::size_t kNameWidth = 8;
constexpr double kFirstUnnamable = 100000000;

// The file's text up to and including the end of its number: what lies before the first
// character above code 32, the number, and the character after it. The rest is not read.
std::string ReadCounterText(platform::Env& env, common::TextReader& reader) {
  std::string text;
  bool in_number = false;
  while (!reader.AtEnd()) {
    const char c = reader.ReadChar();
    text.push_back(c);
    if (in_number && common::IsBlankOrControl(c)) break;
    in_number = in_number || !common::IsBlankOrControl(c);
  }
  if (!reader.status().ok()) common::FatalIoError(env, reader.status());
  return text;
}

// Writes `text` as the whole counter file, which held `old_size` bytes and whose text began with
// `old`. The result is the same bytes as a file emptied and written anew, without emptying it
// where that can be helped: file systems such as ext4 journal a cut and force a flush at the
// close of a file emptied and written again. A file as long as the new text is overwritten in
// place; otherwise the part of the old text that stays is kept and only the rest is written
// after it. The counter matters only within the common-mode run that erased it at its start, so
// no later run depends on the file surviving a crash.
bool RewriteCounter(platform::Env& env, std::string_view old, std::uint64_t old_size,
                    std::string_view text) {
  std::unique_ptr<platform::WritableFile> file;
  std::size_t kept = 0;
  if (old_size != text.size() || !env.OpenForWriting(kCounterName, &file).ok()) {
    kept = static_cast<std::size_t>(
        std::mismatch(old.begin(), old.end(), text.begin(), text.end()).first - old.begin());
    if (kept == 0 || !env.Truncate(kCounterName, kept).ok() ||
        !env.OpenForAppending(kCounterName, &file).ok()) {
      file.reset();
      kept = 0;
    }
  }
  if (file == nullptr && !env.Create(kCounterName, &file).ok()) return false;
  common::TextWriter writer(std::move(file));
  writer.Write(text.substr(kept));
  // A counter left with its old value, or with none, would name a later new file again.
  const platform::IoStatus written = writer.Close();
  if (!written.ok()) common::FatalIoError(env, written);
  return true;
}

std::string SerialName(double value) {
  // Adding 0.0 turns the -0 of a value in [-0.5, 0) into 0.
  const double rounded = std::floor(value + 0.5) + 0.0;
  char digits[400];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, 0);
  std::string name(digits, result.ptr);
  if (name.size() < kNameWidth) name.insert(0, kNameWidth - name.size(), '0');
  return name;
}

}  // namespace

std::optional<std::string> NextSerialName(platform::Env& env, RunState& state) {
  double value = kFirstSerial;
  std::string old;
  std::uint64_t old_size = 0;
  std::unique_ptr<platform::ReadableFile> file;
  if (env.OpenForReading(kCounterName, &file).ok()) {
    // The whole file is read at once, so its size costs no further call.
    auto whole = std::make_unique<common::CopiedFile>(std::move(file));
    common::CopiedFile& counter = *whole;
    common::TextReader reader(std::move(whole), common::EndMark::kCtrlZ);
    old = ReadCounterText(env, reader);
    if (!common::ParseReal(old, &value)) common::FatalError(env, common::kInvalidNumericFormat);
    value += 1;
    // A size that cannot be had leaves old_size 0, which never matches the new text.
    (void)counter.Size(&old_size);
  }
  // A name given before in this run, or one of nine digits, which an 8.3 name cuts to that of an
  // earlier file, would empty a file that is already some key's: the counter cannot be trusted.
  const double serial = std::floor(value + 0.5);
  if ((state.LastSerial && serial <= *state.LastSerial) || serial >= kFirstUnnamable) {
    common::FatalError(env, common::kDiskReadError);
  }

  if (!RewriteCounter(env, old, old_size, common::FormatReal(value))) {
    common::WriteConsoleLine(env, "cannot update SL.CNT ");
    return std::nullopt;
  }
  state.LastSerial = serial;
  return SerialName(value);
}

}  // namespace convert
