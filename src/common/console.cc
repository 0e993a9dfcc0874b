// The console policy: ANSI sequences and pauses on a terminal, plain lines elsewhere, and the
// break key checked before every write.
#include "common/console.h"

#include <optional>
#include <string>

#include "common/fatal.h"
#include "common/short_str.h"

namespace common {
namespace {

constexpr std::string_view kHome = "\x1b[H";
// Bright yellow on blue, then clear the screen (in the background colour) and go home.
constexpr std::string_view kColours = "\x1b[93;44m";
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
constexpr int kBreakExitCode = 255;

void Write(platform::Env& env, std::string_view bytes) {
  const platform::IoStatus status = env.GetConsole().Write(bytes);
  if (!status.ok()) FatalIoError(env, status);
}

void WriteWithLineEnd(platform::Env& env, std::string_view text) {
  // A line of a record's progress is written at every record: a short line is built in place.
  if (text.size() < ShortStr<>::bound()) {
    ShortStr<> line(text);
    line.Append("\n");
    Write(env, line);
    return;
  }
  std::string line(text);
  line.push_back('\n');
  Write(env, line);
}

}  // namespace

void CheckBreakKey(platform::Env& env) {
  if (!env.BreakRequested()) return;
  // The run ends here whatever happens to this last write.
  (void)env.GetConsole().Write("^C\n");
  env.Exit(kBreakExitCode);
}

bool ColoursWanted(platform::Env& env) {
  const std::optional<std::string> no_colour = env.Variable("NO_COLOR");
  return !no_colour || no_colour->empty();
}

void StartScreen(platform::Env& env) {
  CheckBreakKey(env);
  if (!env.GetConsole().IsTerminal()) return;
  std::string start;
  if (ColoursWanted(env)) start = kColours;
  start += kClearScreen;
  Write(env, start);
}

void WriteConsoleLine(platform::Env& env, std::string_view text) {
  CheckBreakKey(env);
  WriteWithLineEnd(env, text);
}

void WriteConsoleAtHome(platform::Env& env, std::string_view text) {
  CheckBreakKey(env);
  if (!env.GetConsole().IsTerminal()) {
    WriteWithLineEnd(env, text);
    return;
  }
  std::string bytes(kHome);
  bytes.append(text);
  Write(env, bytes);
}

void PauseConsole(platform::Env& env, int milliseconds) {
  CheckBreakKey(env);
  if (env.GetConsole().IsTerminal()) env.SleepForMilliseconds(milliseconds);
}

}  // namespace common
