/*
 * Feeds parameter lists to the command-line parser and searches the usage text for fixed phrases,
 * without an Env and without running a command. The parser's cases are rows of one table, each
 * giving the words and the result expected from them. The tests share no state.
 */
#include "convert/check/check_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace convert {
namespace {

using Kind = CheckCommand::Kind;

TEST(ParseCheckCommand, TakesOnlyItsOwnCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    Kind kind;
    bool json;
    bool common_only;
    // Says only whether there is an error; its wording is left open.
    bool usage_error;
  };
  const Case cases[] = {
      {{}, Kind::kNone, false, false, false},
      {{"2"}, Kind::kNone, false, false, false},
      // Without --check or --verify every word keeps its meaning for the run; an option that is
      // not ours never starts one.
      {{"3", "x"}, Kind::kNone, false, false, false},
      {{"--json"}, Kind::kNone, false, false, true},
      {{"--frobnicate"}, Kind::kNone, false, false, true},
      {{"2", "/check"}, Kind::kNone, false, false, true},
      {{"--help", "-x"}, Kind::kNone, false, false, true},
      {{"--help", "--json"}, Kind::kNone, false, false, false},
      {{"--version", "2"}, Kind::kNone, false, false, false},
      {{"--check"}, Kind::kCheck, false, false, false},
      {{"--json", "--check"}, Kind::kCheck, true, false, false},
      {{"--check", "--frobnicate"}, Kind::kNone, false, false, true},
      {{"--check", "2"}, Kind::kCheck, false, false, true},
      {{"--check", "x"}, Kind::kCheck, false, false, true},
      {{"--verify"}, Kind::kVerify, false, false, false},
      {{"--verify", "2"}, Kind::kVerify, false, true, false},
      {{"2", "--verify", "--json"}, Kind::kVerify, true, true, false},
      {{"--verify", "--check"}, Kind::kCheck, false, false, true},
      {{"--verify", "-x"}, Kind::kNone, false, false, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string_view arg : c.args) trace += std::string(arg) + " ";
    // All rows run through the same checks, so the joined words tell which row failed.
    SCOPED_TRACE(trace);
    const CheckCommand command = ParseCheckCommand(c.args);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(!command.usage_error.empty(), c.usage_error) << command.usage_error;
    // After a usage error the parser may have stopped before reading every word, so the flags are
    // compared only for accepted lines. The kind is compared in both cases.
    if (!c.usage_error) {
      EXPECT_EQ(command.json, c.json);
      EXPECT_EQ(command.common_only, c.common_only);
    }
  }
}

TEST(ConvertUsage, NamesTheSequenceTheOptionsAndTheExitCodes) {
  const std::string usage(ConvertUsage());
  // Each phrase must stand unbroken on one line of the text: a line break put inside the typical
  // sequence would make the search fail.
  for (const char* part :
       {"roomgate && convert --check && convert 2 && convert && convert --verify", "--check",
        "--verify 2", "--json", "--help, -h, /?", "--version", "Exit codes:", "255"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace convert
