/*
 * Checks how the info requests are recognised, answered and kept apart from ordinary parameters.
 * The first test feeds parameter lists straight to FindInfoRequest; the second goes through
 * AnswerInfoRequest with a fresh fake environment per case and inspects what was written and which
 * operations were recorded. The expected version line is built from ProjectVersion itself, so a
 * new version number needs no change here, while the last test checks the form of that number.
 */
#include "common/program_info.h"

#include <gtest/gtest.h>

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
    // The empty list has no args[0] to name the case by, so it gets a label of its own.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args[0]));
    EXPECT_EQ(FindInfoRequest(c.args), c.expected);
  }
}

TEST(AnswerInfoRequest, WritesOnStandardOutputAndTouchesNoFile) {
  struct Case {
    std::vector<std::string_view> args;
    bool answered;
    std::string output;
  };
  const std::string version = "tool " + std::string(ProjectVersion()) + "\n";
  const Case cases[] = {
      {{"-h"}, true, "usage text\n"},
      {{"--version"}, true, version},
      {{"x"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testsupport::FakeEnv env;
    EXPECT_EQ(AnswerInfoRequest(env, c.args, "tool", "usage text\n"), c.answered);
    EXPECT_EQ(env.StandardOutput(), c.output);
    EXPECT_EQ(env.ConsoleText(), "");
    // Opening a file or writing to the console would be recorded as another kind of operation. For
    // "x" nothing may reach standard output either, since the program itself goes on with that
    // parameter.
    for (const testsupport::FakeEnv::Operation& op : env.Operations()) {
      EXPECT_EQ(op.kind, testsupport::FakeEnv::OpKind::kStandardOutput);
    }
  }
}

// Digits and exactly two points are accepted, as in "1.0.0"; a suffix such as "-rc1" would fail at
// its first character.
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
