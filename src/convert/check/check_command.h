// The command lines that check instead of convert: --check (what convert 2 and convert would do
// and what would go wrong, nothing written) and --verify (whether the disk holds what they make).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace convert {

struct CheckCommand {
  enum class Kind { kNone, kCheck, kVerify };
  Kind kind = Kind::kNone;
  bool json = false;
  bool common_only = false;         // --verify 2: the state after convert 2 alone
  std::string usage_error;          // not empty: what is wrong with the command line
  std::string program = "convert";  // the name it was started by, for its report lines
};

// The command line of convert. A parameter that begins with "-" or "/" and is none of "--check",
// "--verify", "--json" and the info requests' (common::FindUnknownOption) is a usage error,
// whatever else stands there. Otherwise an info request leaves the kind kNone, to be answered
// first. The kind is kNone unless a parameter is exactly "--check" or "--verify": the other command
// lines, "--json" alone excepted (a usage error), keep their meaning for the conversion run. With
// one of them, the others may be "--json" and, for --verify, "2"; anything else (--check with
// --verify, "2" with --check, another word) is a usage error.
CheckCommand ParseCheckCommand(std::span<const std::string_view> args);

// The usage text of convert (--help); its synopsis names `program`.
std::string ConvertUsage(std::string_view program = "convert");

// Runs the command over `disk`, the Env of the real file system with names as they stand on disk
// (the command puts the programs' name resolution on top itself), which it holds as a run does
// (HoldDataDirectory); `command` holds no usage error. Gives the exit code: 0 no error (--check)
// or a conversion proven (--verify), 1 otherwise, kDirectoryInUseExitCode when another run holds
// the directory. The report goes to standard output.
int RunCheckCommand(platform::Env& disk, const CheckCommand& command);

}  // namespace convert
