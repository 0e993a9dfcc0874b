// The fatal error path: "Runtime error NNN at SSSS:OOOO." and CR LF on standard output, then the
// program ends with NNN as its exit code. SSSS is a 16-bit hash of the source file's base name and
// OOOO the line, both in hexadecimal, so a developer can find the call site.
#pragma once

#include "platform/env.h"

namespace common {

// The classic error numbers.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kInvalidNumericFormat = 106;
inline constexpr int kHeapOverflow = 203;

[[noreturn]] void FatalError(platform::Env& env, int number, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

// The error number of an I/O failure: 2, 3, 4, 5, 100 or 101 (a full disk is 101; a failure of
// no known kind counts as a read error, 100). 0 for success.
int ErrorNumberOf(platform::IoStatus status);

// FatalError with the error number of `status`, which is a failure.
[[noreturn]] void FatalIoError(platform::Env& env, platform::IoStatus status,
                               const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace common
