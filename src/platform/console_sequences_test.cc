/*
 * Checks the reader and the colour mapping against tables of literal inputs and results, with no
 * console involved. Each row is independent, and a trace names the row that failed.
 */
#include "platform/console_sequences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {
namespace {

TEST(ReadControlSequence, TakesTheSequenceAtTheStart) {
  struct Case {
    std::string_view bytes;
    char command;
    std::vector<int> params;
    std::size_t length;
  };
  // Lengths count the ESC and the final letter, and stop before whatever follows: the first row
  // takes 8 bytes and leaves the second sequence alone. The row of ten parameters keeps eight but
  // still takes all 23 bytes.
  const Case cases[] = {
      {"\x1b[93;44m\x1b[2J", 'm', {93, 44}, 8},
      {"\x1b[2J\x1b[H", 'J', {2}, 4},
      {"\x1b[Htext", 'H', {}, 3},
      {"\x1b[12;40H", 'H', {12, 40}, 8},
      {"\x1b[;5H", 'H', {0, 5}, 5},
      {"\x1b[123456m", 'm', {1234}, 9},
      {"\x1b[1;2;3;4;5;6;7;8;9;10m", 'm', {1, 2, 3, 4, 5, 6, 7, 8}, 23},
      {"\x1bXY", 0, {}, 1},
      {"\x1b", 0, {}, 1},
      {"\x1b[12", 0, {12}, 4},
  };
  for (const Case& c : cases) {
    // The leading ESC is left out, since a terminal showing the trace would act on it.
    SCOPED_TRACE(c.bytes.substr(1));
    const ControlSequence sequence = ReadControlSequence(c.bytes);
    EXPECT_EQ(sequence.command, c.command);
    EXPECT_EQ(std::vector<int>(sequence.Params().begin(), sequence.Params().end()), c.params);
    EXPECT_EQ(sequence.length, c.length);
  }
}

TEST(ApplyColours, SetsTheConsolesForegroundAndBackground) {
  constexpr std::uint16_t kGreyOnBlack = 0x07;
  struct Case {
    std::uint16_t before;
    std::vector<int> params;
    std::uint16_t after;
  };
  // Parameters apply from left to right: {37, 40} turns 0x1e into 0x17, then 0x07. For 105,
  // magenta is red 4 + blue 1 + bright 8 = 0xd, moved to the high half.
  const Case cases[] = {
      {kGreyOnBlack, {93, 44}, 0x1e},  // bright yellow (14) on blue (1)
      {0x1e, {31}, 0x14},              // red keeps the blue background
      {0x1e, {105}, 0xde},             // bright magenta background keeps the foreground
      {0x1e, {37, 40}, 0x07},
      {0x1e, {0}, kGreyOnBlack},
      {0x1e, {}, kGreyOnBlack},
      {0x1e, {0, 32}, 0x02},
      {0x1e, {1, 38, 50, 98}, 0x1e},  // what has no console colour changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "before " << c.before);
    EXPECT_EQ(ApplyColours(c.before, kGreyOnBlack, c.params), c.after);
  }
}

}  // namespace
}  // namespace platform
