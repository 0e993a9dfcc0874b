// The console policy on a terminal and elsewhere, the break key and failed writes.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_env.h"
#include "testing/regex_matcher.h"

namespace common {
namespace {

using Writes = std::vector<std::string>;

// The expected list holds one string per console write, so it fixes the grouping as well as the
// text: StartScreen sends colours, clear and cursor home in a single write, and the cursor move of
// WriteConsoleAtHome travels with its text.
TEST(Console, UsesSequencesAndPausesOnATerminal) {
  testsupport::FakeEnv env;
  env.SetTerminal(true);
  StartScreen(env);
  WriteConsoleLine(env, "Converting");
  WriteConsoleAtHome(env, "Record 12");
  PauseConsole(env, 2000);
  EXPECT_EQ(env.ConsoleWrites(),
            (Writes{"\x1b[93;44m\x1b[2J\x1b[H", "Converting\n", "\x1b[HRecord 12"}));
  EXPECT_EQ(env.Sleeps(), std::vector<int>{2000});
}

// NO_COLOR set and not empty: the screen is cleared in the terminal's own colours.
TEST(Console, NoColourLeavesTheTerminalsColours) {
  // The casts give all three elements the type const char*, because a bare nullptr has a type of
  // its own and the braced list needs one type.
  for (const char* value : {static_cast<const char*>("1"), "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    testsupport::FakeEnv env;
    env.SetTerminal(true);
    if (value != nullptr) env.SetVariable("NO_COLOR", value);
    StartScreen(env);
    // An empty value counts like an unset one, so of the three cases only "1" drops the colour
    // sequence; the clear and cursor home stay.
    const bool coloured = value == nullptr || *value == '\0';
    EXPECT_EQ(env.ConsoleWrites(), Writes{coloured ? "\x1b[93;44m\x1b[2J\x1b[H" : "\x1b[2J\x1b[H"});
  }
}

TEST(Console, WritesPlainLinesAndNeverWaitsElsewhere) {
  testsupport::FakeEnv env;
  StartScreen(env);
  WriteConsoleLine(env, "Converting");
  WriteConsoleAtHome(env, "Record 12");
  // An empty text is still a line: it must come out as a bare "\n" and not be dropped.
  WriteConsoleLine(env, "");
  PauseConsole(env, 2000);
  EXPECT_EQ(env.ConsoleWrites(), (Writes{"Converting\n", "Record 12\n", "\n"}));
  EXPECT_TRUE(env.Sleeps().empty());
  EXPECT_EQ(env.StandardOutput(), "");
}

// EXPECT_EXIT runs its statement in a child process and matches that child's standard error. The
// patterns are anchored at both ends, so "^C" must directly follow "before", and neither the text
// passed after the break nor "never" may appear.
TEST(ConsoleDeathTest, EndsWithCaretCAtTheNextOutputAfterABreak) {
  const auto after_break = [](void (*output)(platform::Env&)) {
    testsupport::FakeEnv env;
    env.SetTerminal(true);
    WriteConsoleLine(env, "before");
    env.RequestBreak();
    output(env);
    WriteConsoleLine(env, "never");
  };
  EXPECT_EXIT(after_break([](platform::Env& env) { WriteConsoleLine(env, "x"); }),
              testing::ExitedWithCode(255), "^before\n\\^C\n$");
  EXPECT_EXIT(after_break([](platform::Env& env) { WriteConsoleAtHome(env, "x"); }),
              testing::ExitedWithCode(255), "^before\n\\^C\n$");
  EXPECT_EXIT(after_break([](platform::Env& env) { StartScreen(env); }),
              testing::ExitedWithCode(255), "^before\n\\^C\n$");
  // A pause writes nothing itself, yet it must notice the break too, or the user would sit through
  // the wait first.
  EXPECT_EXIT(after_break([](platform::Env& env) { PauseConsole(env, 10); }),
              testing::ExitedWithCode(255), "^before\n\\^C\n$");
}

// The message names the place inside the console code that reported the failure, which moves with
// edits there, so the pattern takes any four hexadecimal digits on each side of the colon.
TEST(ConsoleDeathTest, AFailedWriteIsFatal) {
  EXPECT_EXIT(
      {
        testsupport::FakeEnv env;
        env.SetConsoleError(platform::IoError::kWriteFault);
        WriteConsoleLine(env, "lost");
      },
      testing::ExitedWithCode(101),
      testsupport::ContainsExtendedRegex("^Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$"));
}

}  // namespace
}  // namespace common
