/*
 * Checks trimming, name cutting and integer conversion on literal inputs, with the weight on the
 * edges: empty text, missing digits and the largest values. The conversion cases run through one
 * table that compares both the value and the error position, so a failure must also give the value
 * 0.
 */
#include "common/text_ops.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(TrimRight, RemovesTrailingBlanksOnly) {
  EXPECT_EQ(TrimRight("ab  "), "ab");
  EXPECT_EQ(TrimRight("  ab"), "  ab");
  EXPECT_EQ(TrimRight(std::string(255, ' ')), "");
  EXPECT_EQ(TrimRight("ab\t"), "ab\t");
  EXPECT_EQ(TrimRight(""), "");
}

TEST(StripExtension, CutsAtFirstPoint) {
  EXPECT_EQ(StripExtension("FORM1.OLD"), "FORM1");
  EXPECT_EQ(StripExtension("NAME."), "NAME");
  EXPECT_EQ(StripExtension(".DBF"), "");
  EXPECT_EQ(StripExtension("A.B.C"), "A");
  // The first point is the first character of the directory part, so nothing is left.
  EXPECT_EQ(StripExtension("..\\DATA\\F.DBF"), "");
  EXPECT_EQ(StripExtension("NOPOINT"), "NOPOINT");
}

TEST(ParseInteger, CasesFromTheTable) {
  struct Case {
    const char* text;
    std::int32_t value;
    std::int16_t error_position;
  };
  // A position counts from 1: the blank in "12 " is at 3, and "$100000000" exceeds 32 bits at its
  // tenth character.
  const Case cases[] = {
      {"12", 12, 0},
      {"   12", 12, 0},
      {"12 ", 0, 3},
      {"", 0, 1},
      {"   ", 0, 4},
      {"-5", -5, 0},
      {"+7", 7, 0},
      {"-", 0, 2},
      {"$", 0, 2},
      {"$1A", 26, 0},
      {"$1a", 26, 0},
      {"$1G", 0, 3},
      {"-$10", -16, 0},
      {"70000", 70000, 0},
      {"2147483647", 2147483647, 0},
      {"2147483648", 0, 10},
      {"-2147483647", -2147483647, 0},
      {"$FFFFFFFF", -1, 0},
      {"$100000000", 0, 10},
      {"1a", 0, 2},
      {"1 2", 0, 2},
      {"0012", 12, 0},
      {"1A", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedInteger parsed = ParseInteger(c.text);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.error_position, c.error_position);
  }
}

TEST(ParseInteger, SixteenBitFieldKeepsLowBits) {
  EXPECT_EQ(static_cast<std::int16_t>(ParseInteger("70000").value), 4464);
  // 40000 - 65536 is -25536: bit 15 becomes the sign.
  EXPECT_EQ(static_cast<std::int16_t>(ParseInteger("40000").value), -25536);
}

}  // namespace
}  // namespace common
