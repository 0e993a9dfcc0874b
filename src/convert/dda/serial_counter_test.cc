/*
 * Calls NextSerialName on an in-memory Env and checks what a caller can rely on: the name
 * returned, the text left in SL.CNT, and the number kept in state.LastSerial. Table-driven cases
 * cover reading and rounding, and further tests cover how the file is rewritten and what happens
 * when that fails. Calls that must end the program are death tests: they run in a child process,
 * so the fake files and the RunState of the test itself stay as they were.
 */
#include "convert/dda/serial_counter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fake_env.h"
#include "testing/fault_env.h"

namespace convert {
namespace {

constexpr char kCounter[] = "SL.CNT";

TEST(NextSerialName, AdvancesTheCounterFile) {
  struct Case {
    const char* name;
    // No value means no file, which is not the same as an empty one: a missing counter starts at
    // 10000, while an empty one counts as 0 and gives 1.
    std::optional<std::string> counter;
    std::string serial_name;
    std::string written;
  };
  // In the half case the file keeps the fraction: 12.5 plus 1 is written as 13.5, while the name
  // takes floor(13.5 + 0.5) = 14.
  const Case cases[] = {
      {"no counter file", std::nullopt, "00010000", " 1.0000000000E+04"},
      {"after the first new file", " 1.0000000000E+04", "00010001", " 1.0001000000E+04"},
      {"a whole number and a line end", "41\r\n", "00000042", " 4.2000000000E+01"},
      {"an empty file", "", "00000001", " 1.0000000000E+00"},
      {"blanks and control characters first", "\t\r\n 7", "00000008", " 8.0000000000E+00"},
      {"anything after the number is not read", "5 junk", "00000006", " 6.0000000000E+00"},
      {"a Ctrl-Z ends the file",
       "5\x1A"
       "9",
       "00000006", " 6.0000000000E+00"},
      {"a file as long as the new text", "5               x", "00000006", " 6.0000000000E+00"},
      {"a half rounds up", "1.25E+01", "00000014", " 1.3500000000E+01"},
      {"the last name of eight digits", "99999998", "99999999", " 9.9999999000E+07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeEnv env;
    if (c.counter) env.WriteFile(kCounter, *c.counter);
    RunState state;
    EXPECT_EQ(NextSerialName(env, state), c.serial_name);
    EXPECT_EQ(env.ReadFile(kCounter), c.written);
    // The number kept is the rounded one, 14 rather than 13.5, because the next call compares
    // rounded numbers.
    EXPECT_EQ(state.LastSerial, std::stod(c.serial_name));
  }
}

TEST(NextSerialName, TheTenthCallOfARunGives00010009) {
  testsupport::FakeEnv env;
  RunState state;
  std::optional<std::string> name;
  // One state serves all ten calls, so each number must also pass the check against LastSerial.
  for (int i = 0; i < 10; ++i) name = NextSerialName(env, state);
  EXPECT_EQ(name, "00010009");
  EXPECT_EQ(env.ReadFile(kCounter), " 1.0009000000E+04");
}

TEST(NextSerialName, RewritesACounterOfTheSameLengthInPlace) {
  testsupport::FakeEnv env;
  env.WriteFile(kCounter, " 1.0000000000E+04");
  RunState state;
  ASSERT_EQ(NextSerialName(env, state), "00010001");
  using Kind = testsupport::FakeEnv::OpKind;
  // Old and new text are both 17 characters long, so the file is opened for writing as it stands,
  // with no cut and no new file.
  for (const testsupport::FakeEnv::Operation& op : env.Operations()) {
    SCOPED_TRACE(testsupport::OpKindName(op.kind));
    EXPECT_NE(op.kind, Kind::kTruncate);
    EXPECT_NE(op.kind, Kind::kCreate);
  }
  EXPECT_EQ(env.ReadFile(kCounter), " 1.0001000000E+04");
}

TEST(NextSerialNameDeathTest, AFailedRewriteIsFatal) {
  // The in-place rewrite, the rewrite that keeps the old text's first characters, and a new file.
  for (const char* old : {" 1.0000000000E+04", " 1.00000000E+04", ""}) {
    SCOPED_TRACE(old);
    testsupport::FakeEnv fake;
    // An empty string here means no file at all, which leaves only creation. The 15-character text
    // shares its first 6 characters with " 1.0001000000E+04", so it is cut to 6 and the rest
    // appended.
    if (*old != '\0') fake.WriteFile(kCounter, old);
    testsupport::FaultEnv env(fake);
    env.FailKind(testsupport::FaultEnv::OpKind::kAppend, 1, platform::IoError::kDiskFull,
                 /*persistent=*/false);
    RunState state;
    EXPECT_EXIT(NextSerialName(env, state), ::testing::ExitedWithCode(101),
                "Runtime error 101 at ");
  }
}

TEST(NextSerialNameDeathTest, ANameGivenBeforeInTheRunIsFatal) {
  struct Case {
    const char* name;
    std::optional<std::string> counter;
    std::optional<double> last_given;
  };
  // The first four cases give 10001, 10001, 1 and 10000, none above the last number given. The
  // fifth needs no earlier name: 99999999 plus 1 reaches the nine-digit limit.
  const Case cases[] = {
      {"the counter went back", " 1.0000000000E+04", 10005},
      {"the counter kept its old value", " 1.0000000000E+04", 10001},
      {"the counter was emptied", "", 10000},
      {"the counter is gone", std::nullopt, 10000},
      {"nine digits, which an 8.3 name cuts to eight", "99999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeEnv env;
    if (c.counter) env.WriteFile(kCounter, *c.counter);
    RunState state;
    state.LastSerial = c.last_given;
    EXPECT_EXIT(NextSerialName(env, state), ::testing::ExitedWithCode(100),
                "Runtime error 100 at ");
  }
  // One above the last name given is the next name.
  testsupport::FakeEnv env;
  env.WriteFile(kCounter, " 1.0000000000E+04");
  RunState state;
  state.LastSerial = 10000;
  EXPECT_EQ(NextSerialName(env, state), "00010001");
}

TEST(NextSerialName, ReportsACounterThatCannotBeCreated) {
  testsupport::FakeEnv env;
  env.WriteFile(kCounter, " 1.0000000000E+04");
  env.SetReadOnly(kCounter);
  RunState state;
  EXPECT_EQ(NextSerialName(env, state), std::nullopt);
  // LastSerial is set only after the rewrite succeeds, so a number that was never stored does not
  // count as given.
  EXPECT_EQ(state.LastSerial, std::nullopt);
  EXPECT_EQ(env.ConsoleText(), "cannot update SL.CNT \n");
  EXPECT_EQ(env.ReadFile(kCounter), " 1.0000000000E+04");
}

TEST(NextSerialNameDeathTest, TextThatIsNoNumberIsFatal) {
  // The text is read up to the first blank or control character, so the "x" in "12x" belongs to
  // the number and spoils it, unlike the junk after a blank.
  for (const char* text : {"12x", "abc", "-"}) {
    SCOPED_TRACE(text);
    testsupport::FakeEnv env;
    env.WriteFile(kCounter, text);
    RunState state;
    EXPECT_EXIT(NextSerialName(env, state), ::testing::ExitedWithCode(106),
                "Runtime error 106 at ");
  }
}

}  // namespace
}  // namespace convert
