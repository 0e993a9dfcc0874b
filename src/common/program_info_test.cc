/*
 * Checks the info requests, the program's name, the usage text and the version, mostly with tables
 * of inputs and expected results. The tests that write use a fresh FakeEnv for each case and
 * compare standard output and console separately, since an answer belongs on the first and a
 * failure report on the second. Expected versions are built from ProjectVersion or checked by
 * shape, so a new version number does not break them.
 */
#include "common/program_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_env.h"

namespace common {
namespace {

TEST(FindInfoRequest, TakesTheFirstOfTheExactWords) {
  struct Case {
    std::vector<std::string_view> args;
    InfoRequest expected;
  };
  // With several requests the order of the parameters decides: "--version" before "--help" gives
  // kVersion. The last four rows are near misses that must stay with the program.
  const Case cases[] = {
      {{}, InfoRequest::kNone},
      {{"2"}, InfoRequest::kNone},
      {{"--help"}, InfoRequest::kHelp},
      {{"-h"}, InfoRequest::kHelp},
      {{"/?"}, InfoRequest::kHelp},
      {{"--version"}, InfoRequest::kVersion},
      {{"--help", "2"}, InfoRequest::kHelp},
      {{"2", "--version", "--help"}, InfoRequest::kVersion},
      {{"--HELP"}, InfoRequest::kNone},
      {{"-help"}, InfoRequest::kNone},
      {{"--help=1"}, InfoRequest::kNone},
      {{"-v"}, InfoRequest::kNone},
  };
  for (const Case& c : cases) {
    // The row without parameters has no first element to name, so it gets a label of its own.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args[0]));
    EXPECT_EQ(FindInfoRequest(c.args), c.expected);
  }
}

TEST(AnswerInfoRequest, WritesOnStandardOutputAndTouchesNoFile) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> answered;
    std::string output;
  };
  const std::string version = "tool " + std::string(ProjectVersion()) + "\n";
  const Case cases[] = {
      {{"-h"}, 0, "usage text\n"},
      {{"--version"}, 0, version},
      {{"x"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testsupport::FakeEnv env;
    EXPECT_EQ(AnswerInfoRequest(env, c.args, "tool", "usage text\n"), c.answered);
    EXPECT_EQ(env.StandardOutput(), c.output);
    EXPECT_EQ(env.ConsoleText(), "");
    // This is the check that no file is touched: an operation of another kind in the fake's record
    // fails it. For "x" the record may be empty.
    for (const testsupport::FakeEnv::Operation& op : env.Operations()) {
      EXPECT_EQ(op.kind, testsupport::FakeEnv::OpKind::kStandardOutput);
    }
  }
}

// An answer lost (a full disk, a closed pipe) is an error the console tells, not a success.
TEST(AnswerInfoRequest, AnAnswerThatCannotBeWrittenEndsWithOne) {
  for (const std::string_view request : {"--help", "--version"}) {
    SCOPED_TRACE(request);
    testsupport::FakeEnv env;
    env.SetStandardOutputError(platform::IoError::kDiskFull);
    const std::vector<std::string_view> args = {request};
    EXPECT_EQ(AnswerInfoRequest(env, args, "tool", "usage text\n"), kOutputErrorExitCode);
    EXPECT_EQ(env.ConsoleText(), "tool: cannot write on standard output\n");
  }
}

TEST(ProgramName, IsTheBaseNameItWasStartedByWithoutExe) {
  struct Case {
    const char* argv0;
    std::string expected;
  };
  // ".exe" stays whole because nothing stands before the suffix, while "/usr/bin/" has nothing
  // after its last separator and falls back to the usual name.
  const Case cases[] = {
      {"convert", "convert"},
      {"/usr/bin/dda-convert", "dda-convert"},
      {"C:\\Tools\\CONVERT.EXE", "CONVERT"},
      {"./bin/convert.exe", "convert"},
      {".exe", ".exe"},
      {"/usr/bin/", "convert"},
      {"", "convert"},
      {nullptr, "convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 == nullptr ? "(null)" : c.argv0);
    EXPECT_EQ(ProgramName(c.argv0, "convert"), c.expected);
  }
}

TEST(NamedUsage, NamesTheProgramInTheSynopsisOnly) {
  // Two lines must survive unchanged: "converter" only begins with the name, and "convert 2"
  // stands after the empty line that ends the synopsis.
  const std::string usage =
      "Usage: convert [2]\n"
      "       convert --check\n"
      "       converter\n"
      "\n"
      "  convert 2   common mode\n";
  EXPECT_EQ(NamedUsage(usage, "convert", "dda-convert"),
            "Usage: dda-convert [2]\n"
            "       dda-convert --check\n"
            "       converter\n"
            "\n"
            "  convert 2   common mode\n");
  // Replacing the name by itself must give back the same text, which shows that no blank or line
  // end is lost on the way.
  EXPECT_EQ(NamedUsage(usage, "convert", "convert"), usage);
}

// Only digits and exactly two points pass, so a version with a suffix, such as "1.0.0-rc1", fails
// at the "-".
TEST(ProjectVersion, IsThreeNumbers) {
  const std::string_view version = ProjectVersion();
  int points = 0;
  for (const char c : version) {
    if (c == '.') {
      ++points;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << version;
    }
  }
  EXPECT_EQ(points, 2) << version;
}

}  // namespace
}  // namespace common
