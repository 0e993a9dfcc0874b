// The parameters that ask a program about itself instead of running it: --help (-h, /?) for the
// usage and --version for the version. Both programs answer them before they touch any file.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "platform/env.h"

namespace common {

enum class InfoRequest { kNone, kHelp, kVersion };

// The exit code of a command line the program does not take.
inline constexpr int kUsageErrorExitCode = 2;

// The first parameter that is exactly "--help", "-h", "/?" (kHelp) or "--version" (kVersion);
// kNone when there is none. Any other parameter is left to the program.
InfoRequest FindInfoRequest(std::span<const std::string_view> args);

// The first parameter that reads as an option (it begins with "-" or "/") and is neither an info
// request's nor one of `own`; nullopt when there is none. The programs take no other parameter
// of that shape, so such a parameter is a mistyped option, never data.
std::optional<std::string_view> FindUnknownOption(std::span<const std::string_view> args,
                                                  std::initializer_list<std::string_view> own = {});

// Writes `program` + ": " + `problem` and a pointer to --help, as one line, on the console.
// Gives the exit code of a usage error, 2.
int ReportUsageError(platform::Env& env, std::string_view program, std::string_view problem);

// The project's version as the build gives it ("1.0.0").
std::string_view ProjectVersion();

// Answers an info request among `args` on standard output: `usage` for kHelp, `program` + " " +
// the version and a line end for kVersion. True when it answered (the program then ends with 0),
// false when `args` hold no request. Write errors are ignored: there is nothing else to tell.
bool AnswerInfoRequest(platform::Env& env, std::span<const std::string_view> args,
                       std::string_view program, std::string_view usage);

}  // namespace common
