// The info requests: which parameter asks for what, and the answer on standard output.
#include "common/program_info.h"

#include <algorithm>
#include <string>

namespace common {

namespace {

InfoRequest RequestOf(std::string_view arg) {
  if (arg == "--help" || arg == "-h" || arg == "/?") return InfoRequest::kHelp;
  if (arg == "--version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

}  // namespace

InfoRequest FindInfoRequest(std::span<const std::string_view> args) {
  for (const std::string_view arg : args) {
    if (const InfoRequest request = RequestOf(arg); request != InfoRequest::kNone) return request;
  }
  return InfoRequest::kNone;
}

std::optional<std::string_view> FindUnknownOption(std::span<const std::string_view> args,
                                                  std::initializer_list<std::string_view> own) {
  for (const std::string_view arg : args) {
    const bool option = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
    if (option && RequestOf(arg) == InfoRequest::kNone &&
        std::find(own.begin(), own.end(), arg) == own.end()) {
      return arg;
    }
  }
  return std::nullopt;
}

int ReportUsageError(platform::Env& env, std::string_view program, std::string_view problem) {
  const std::string name(program);
  static_cast<void>(
      env.GetConsole().Write(name + ": " + std::string(problem) + "; try " + name + " --help\n"));
  return kUsageErrorExitCode;
}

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
  return false;
}

}  // namespace common
