// The parameters that ask a program about itself instead of running it: --help (-h, /?) for the
// usage and --version for the version. Both programs answer them before they touch any file.
#pragma once

#include <span>
#include <string_view>

#include "platform/env.h"

namespace common {

enum class InfoRequest { kNone, kHelp, kVersion };

// The first parameter that is exactly "--help", "-h", "/?" (kHelp) or "--version" (kVersion);
// kNone when there is none. Any other parameter is left to the program.
InfoRequest FindInfoRequest(std::span<const std::string_view> args);

// The project's version as the build gives it ("1.0.0").
std::string_view ProjectVersion();

// Answers an info request among `args` on standard output: `usage` for kHelp, `program` + " " +
// the version and a line end for kVersion. True when it answered (the program then ends with 0),
// false when `args` hold no request. Write errors are ignored: there is nothing else to tell.
bool AnswerInfoRequest(platform::Env& env, std::span<const std::string_view> args,
                       std::string_view program, std::string_view usage);

}  // namespace common
