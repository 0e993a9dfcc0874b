// The fatal error path: one message on standard output, then the end of the program.
#include "common/fatal.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace common {
namespace {

// FNV-1a over the base name, folded to 16 bits: the same file gives the same group on every
// build machine, whatever directory it was compiled from.
std::uint16_t HashOfBaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

void AppendPadded(std::string& out, unsigned value, int base, int width) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
  const std::size_t length = static_cast<std::size_t>(end - digits);
  if (length < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - length, '0');
  }
  for (const char* p = digits; p != end; ++p) {
    out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
  }
}

}  // namespace

void FatalError(platform::Env& env, int number, const char* file, int line) {
  std::string message = "Runtime error ";
  AppendPadded(message, static_cast<unsigned>(number), 10, 3);
  message += " at ";
  AppendPadded(message, HashOfBaseName(file), 16, 4);
  message += ':';
  AppendPadded(message, static_cast<unsigned>(line) & 0xFFFFu, 16, 4);
  message += ".\r\n";
  // Nothing more can be done about a failure to report the failure.
  (void)env.WriteStandardOutput(message);
  env.Exit(number);
  // The compiler does not carry [[noreturn]] through the virtual call.
  std::abort();
}

int ErrorNumberOf(platform::IoStatus status) {
  switch (status.code) {
    case platform::IoError::kOk:
      return 0;
    case platform::IoError::kNotFound:
      return kFileNotFound;
    case platform::IoError::kPathNotFound:
      return kPathNotFound;
    case platform::IoError::kTooManyOpenFiles:
      return kTooManyOpenFiles;
    case platform::IoError::kAccessDenied:
    case platform::IoError::kInUse:
      return kAccessDenied;
    case platform::IoError::kWriteFault:
    case platform::IoError::kDiskFull:
      return kDiskWriteError;
    case platform::IoError::kNoMemory:
      return kHeapOverflow;
    case platform::IoError::kReadFault:
    case platform::IoError::kNotSupported:
    case platform::IoError::kOther:
      break;
  }
  return kDiskReadError;
}

void FatalIoError(platform::Env& env, platform::IoStatus status, const char* file, int line) {
  FatalError(env, ErrorNumberOf(status), file, line);
}

}  // namespace common
