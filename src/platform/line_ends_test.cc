/*
 * Runs each case's writes in order through one converter and compares the joined output.
 */
#include "platform/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(CrLfLines, EndsEveryLineWithCrLfOnce) {
  struct Case {
    std::vector<std::string> writes;
    std::string expected;
  };
  // "cut\r" then "\nnext\n" splits a CR LF between writes: the remembered CR keeps the LF from
  // gaining another.
  const Case cases[] = {
      {{"one\ntwo\n"}, "one\r\ntwo\r\n"}, {{"one\r\ntwo\r\n"}, "one\r\ntwo\r\n"},
      {{"a\n\nb"}, "a\r\n\r\nb"},         {{"cut\r", "\nnext\n"}, "cut\r\nnext\r\n"},
      {{"lone\rcr\n"}, "lone\rcr\r\n"},   {{""}, ""},
  };
  for (const Case& c : cases) {
    CrLfLines lines;
    std::string out;
    for (const std::string& write : c.writes) out += lines.Convert(write);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace platform
