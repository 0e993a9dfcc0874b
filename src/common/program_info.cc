// The info requests: which parameter asks for what, and the answer on standard output.
#include "common/program_info.h"

#include <string>

namespace common {

// The order of the parameters decides, not the kind of request: "2", "--version", "--help" gives
// kVersion. Comparison is exact, so "--HELP" is no request.
InfoRequest FindInfoRequest(std::span<const std::string_view> args) {
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "/?") return InfoRequest::kHelp;
    if (arg == "--version") return InfoRequest::kVersion;
  }
  return InfoRequest::kNone;
}

// The result is a view, so the build's macro must expand to text that outlives the call, such as a
// string literal.
std::string_view ProjectVersion() { return CONVERT_PROJECT_VERSION; }

bool AnswerInfoRequest(platform::Env& env, std::span<const std::string_view> args,
                       std::string_view program, std::string_view usage) {
  switch (FindInfoRequest(args)) {
    case InfoRequest::kNone:
      return false;
    case InfoRequest::kHelp:
      static_cast<void>(env.WriteStandardOutput(usage));
      return true;
    case InfoRequest::kVersion:
      static_cast<void>(env.WriteStandardOutput(std::string(program) + " " +
                                                std::string(ProjectVersion()) + "\n"));
      return true;
  }
  // Each enumerator returns inside the switch; this line covers a value outside them.
  return false;
}

}  // namespace common
