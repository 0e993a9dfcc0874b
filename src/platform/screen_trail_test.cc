#include "platform/screen_trail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// What each way a program uses the terminal needs at its end.
TEST(ScreenTrail, TheEndingResetsTheColoursAndPutsTheCursorBelowTheLowestLine) {
  struct Case {
    const char* what;
    std::vector<std::string> written;
    std::string ending;
  };
  const Case cases[] = {
      {"nothing written", {}, ""},
      {"plain lines", {"one\n", "two\n"}, ""},
      {"a line left open", {"one\n", "two"}, "\n"},
      {"coloured lines", {"\x1b[93;44m\x1b[2J\x1b[H", "banner\n", "line\n"}, "\x1b[0m"},
      {"colours reset by the program", {"\x1b[93m", "x\n", "\x1b[0m"}, ""},
      // A message at the top after three lines: the cursor stands on row 1, below it rows 2-3.
      {"a message at the top",
       {"\x1b[93;44m\x1b[2J\x1b[H", "banner\n", "-----\n", "mode\n", "\x1b[H", "File X missing "},
       "\x1b[0m\x1b[3;1H\n"},
      {"lines after the message pass the lowest",
       {"\x1b[2J\x1b[H", "a\n", "b\n", "\x1b[H", "File X missing ", "c\n", "d\n", "e\n"},
       ""},
      {"a progress line cleared", {"a\n", "\r12 records\x1b[K", "\r\x1b[K"}, ""},
      {"a sequence cut between writes", {"\x1b[9", "3m", "x\n"}, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenTrail trail;
    for (const std::string& bytes : c.written) trail.Note(bytes);
    EXPECT_EQ(trail.Ending(), c.ending);
  }
}

}  // namespace
}  // namespace platform
