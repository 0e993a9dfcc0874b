// The info requests: which parameter asks for what, and the answer on standard output.
#include "common/program_info.h"

#include <algorithm>
#include <string>

namespace common {

namespace {

// The comparison is exact and minds case, so "--HELP" and "--help=1" give kNone. FindUnknownOption
// uses the same test, which keeps a request from being reported as unknown.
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
    // The empty check must come before arg[0]. A lone "-" counts as an option, and so does an
    // absolute path such as "/tmp/x".
    const bool option = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
    if (option && RequestOf(arg) == InfoRequest::kNone &&
        std::find(own.begin(), own.end(), arg) == own.end()) {
      return arg;
    }
  }
  return std::nullopt;
}

// Writes to the console directly: WriteConsoleLine would end the program with a different exit
// code if the write failed. Here the result is dropped and the caller still gets 2.
int ReportUsageError(platform::Env& env, std::string_view program, std::string_view problem) {
  const std::string name(program);
  static_cast<void>(
      env.GetConsole().Write(name + ": " + std::string(problem) + "; try " + name + " --help\n"));
  return kUsageErrorExitCode;
}

std::string_view ProjectVersion() { return CONVERT_PROJECT_VERSION; }

std::string ProgramName(const char* argv0, std::string_view usual) {
  // A string_view must not be built from a null pointer, so a null argv0 becomes an empty name and
  // ends up as `usual`.
  std::string_view name = argv0 == nullptr ? std::string_view() : std::string_view(argv0);
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  constexpr std::string_view kExe = ".exe";
  // The size must be greater than four, not equal: that keeps the iterator arithmetic in range and
  // leaves a file named just ".exe" its name. Only the name's letters are folded, as kExe is
  // already lower case.
  if (name.size() > kExe.size() &&
      std::equal(kExe.begin(), kExe.end(), name.end() - kExe.size(),
                 [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
    name.remove_suffix(kExe.size());
  }
  return std::string(name.empty() ? usual : name);
}

std::string NamedUsage(std::string_view usage, std::string_view usual, std::string_view program) {
  std::string named;
  // The 64 is spare room for a longer program name; the string grows if that is not enough.
  named.reserve(usage.size() + 64);
  bool synopsis = true;
  while (!usage.empty()) {
    const std::size_t end = usage.find('\n');
    // The line keeps its "\n", so the output has the same line ends as the input, and a last line
    // without one stays so.
    std::string_view line = usage.substr(0, end == std::string_view::npos ? usage.size() : end + 1);
    usage.remove_prefix(line.size());
    if (line == "\n") synopsis = false;
    // "Usage: NAME ..." and "       NAME ...": the name is the first word after the blanks.
    const std::size_t word = line.starts_with("Usage: ") ? 7 : line.find_first_not_of(' ');
    // The name must be followed by a blank, a line end or nothing, so "converter" does not match
    // "convert"; the size test comes first to keep the index in range. For "Usage: convert [2]"
    // word is 7: "Usage: " is copied, `program` is added, and " [2]" follows below.
    if (synopsis && word != std::string_view::npos && line.substr(word).starts_with(usual) &&
        (line.size() == word + usual.size() || line[word + usual.size()] == ' ' ||
         line[word + usual.size()] == '\n')) {
      named.append(line.substr(0, word));
      named.append(program);
      line.remove_prefix(word + usual.size());
    }
    named.append(line);
  }
  return named;
}

int WriteOutput(platform::Env& env, std::string_view program, std::string_view text) {
  const platform::IoStatus written = env.WriteStandardOutput(text);
  if (written.ok()) return 0;
  static_cast<void>(
      env.GetConsole().Write(std::string(program) + ": cannot write on standard output\n"));
  return kOutputErrorExitCode;
}

// The optional keeps "answered, exit with 0" apart from "nothing asked, go on and run".
std::optional<int> AnswerInfoRequest(platform::Env& env, std::span<const std::string_view> args,
                                     std::string_view program, std::string_view usage) {
  switch (FindInfoRequest(args)) {
    case InfoRequest::kNone:
      return std::nullopt;
    case InfoRequest::kHelp:
      return WriteOutput(env, program, usage);
    case InfoRequest::kVersion:
      return WriteOutput(env, program,
                         std::string(program) + " " + std::string(ProjectVersion()) + "\n");
  }
  // Each enumerator returns above; this gives the function a result for a value outside them.
  return std::nullopt;
}

}  // namespace common
