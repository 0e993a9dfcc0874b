// The parameters that ask a program about itself instead of running it: --help (-h, /?) for the
// usage and --version for the version. Both programs answer them before they touch any file.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace common {

enum class InfoRequest { kNone, kHelp, kVersion };

// The exit code of a command line the program does not take.
inline constexpr int kUsageErrorExitCode = 2;
// The exit code of an answer or a report that could not be written on standard output.
inline constexpr int kOutputErrorExitCode = 1;

// The program's name as it was started: the last part of `argv0` (after "/" or "\\"), without
// ".exe" in any case; `usual` when that leaves nothing.
std::string ProgramName(const char* argv0, std::string_view usual);
// `usage` with its synopsis lines (those before the first empty line) naming `program` where
// they name `usual`.
std::string NamedUsage(std::string_view usage, std::string_view usual, std::string_view program);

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
// the version and a line end for kVersion. The exit code when it answered: 0, or
// kOutputErrorExitCode when the answer could not be written (the console says why); nullopt when
// `args` hold no request.
std::optional<int> AnswerInfoRequest(platform::Env& env, std::span<const std::string_view> args,
                                     std::string_view program, std::string_view usage);
// Writes `text` on standard output; a failure is told on the console as one line naming
// `program`, and gives kOutputErrorExitCode. 0 when written.
int WriteOutput(platform::Env& env, std::string_view program, std::string_view text);

}  // namespace common
