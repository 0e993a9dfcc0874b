// The text form of reals: the fixed 17-character form written and the numbers read back.
#include "common/real_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace common {
namespace {

TEST(FormatReal, WritesSeventeenCharactersInScientificForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Rounding looks at the twelfth digit of the exact decimal expansion. For 999999999995 that
  // digit is 5 after eleven nines: the carry runs through them all, a 1 is put in front and the
  // exponent goes from 11 to 12. For 1.2345678901499999e-5 it is 4, so the value rounds down;
  // rounding to twelve digits first would turn it into 5 and then wrongly up. Negative zero gets a
  // blank, because the minus sign needs a value other than 0.
  const Case cases[] = {
      {0, " 0.0000000000E+00"},
      {-0.0, " 0.0000000000E+00"},
      {1, " 1.0000000000E+00"},
      {42, " 4.2000000000E+01"},
      {10000, " 1.0000000000E+04"},
      {10001, " 1.0001000000E+04"},
      {-10001, "-1.0001000000E+04"},
      {0.5, " 5.0000000000E-01"},
      {0.001, " 1.0000000000E-03"},
      {99999999999, " 9.9999999999E+10"},            // the largest eleven-digit whole number
      {123456789012, " 1.2345678901E+11"},           // twelfth digit 2: down
      {123456789015, " 1.2345678902E+11"},           // twelfth digit 5: half up
      {100000000005, " 1.0000000001E+11"},           // an exact tie goes up, not to even
      {999999999995, " 1.0000000000E+12"},           // the carry moves the exponent
      {1.2345678901499999e-5, " 1.2345678901E-05"},  // no double rounding at the thirteenth
      {1e100, " 1.0000000000E+100"},
      {std::numeric_limits<double>::infinity(), " INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), " NAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatReal(c.value), c.text);
  }
}

// Such numbers have at most eleven digits, so FormatReal drops none of them: 4294967296 is written
// as " 4.2949672960E+09". ParseReal skips the leading blank that stands for the sign.
TEST(FormatReal, IsReadBackExactlyForWholeNumbersBelowTenToTheEleven) {
  for (const double value : {1.0, 9999.0, 10000.0, 12345678.0, 4294967296.0, 99999999999.0}) {
    SCOPED_TRACE(value);
    double parsed = -1;
    ASSERT_TRUE(ParseReal(FormatReal(value), &parsed));
    EXPECT_EQ(parsed, value);
  }
}

TEST(ParseReal, ReadsTheNumberAfterSeparators) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    double value;
  };
  // The syntax is checked before from_chars sees the text. "0x10" fails because the digit run ends
  // after "0" and "x10" is left over, and "inf" because it starts with no digit. "1E999" passes
  // that check and is refused by from_chars as out of range.
  const Case cases[] = {
      {"counter form", " 1.0000000000E+04", true, 10000},
      {"plain whole number and line end", "41\r\n", true, 41},
      {"leading control bytes", "\r\n\t\x1A  7", true, 7},
      {"stops at a separator", "12 34", true, 12},
      {"stops at Ctrl-Z",
       "12\x1A"
       "x",
       true, 12},
      {"plus sign", "+5", true, 5},
      {"minus sign", "-2.5", true, -2.5},
      {"small e and minus exponent", "25e-1", true, 2.5},
      {"exponent with plus", "1E+2", true, 100},
      {"empty", "", true, 0},
      {"separators only", " \r\n", true, 0},
      {"sign alone", "-", false, 0},
      {"letters", "abc", false, 0},
      {"trailing junk", "12x", false, 0},
      {"point without fraction", "1.", false, 0},
      {"point without integer part", ".5", false, 0},
      {"exponent without mantissa", "E5", false, 0},
      {"exponent without digits", "1E", false, 0},
      {"exponent sign alone", "1E+", false, 0},
      {"two points", "1.2.3", false, 0},
      {"infinity word", "inf", false, 0},
      {"hexadecimal", "0x10", false, 0},
      {"overflow", "1E999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects -99, so a refused text that still stored something would be noticed, as
    // would an accepted one that stored nothing.
    double value = -99;
    EXPECT_EQ(ParseReal(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -99);
  }
}

}  // namespace
}  // namespace common
