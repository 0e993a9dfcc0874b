// Real numbers as text files hold them: the 17-character scientific form written for a real, and
// the decimal number read back from a file.
#pragma once

#include <string>
#include <string_view>

namespace common {

// " d.ddddddddddE+XX": a blank (a minus sign for a negative value), the first significant digit,
// ".", ten more digits, "E", the exponent's sign and two exponent digits (three from 1E+100 on).
// The eleven digits are the value's leading decimal digits, rounded half up at the twelfth. Zero
// is " 0.0000000000E+00"; infinities and NaN give " INF", "-INF" and " NAN".
std::string FormatReal(double value);

// Reads a number from `text`: bytes with codes up to 32 are skipped, then the number runs to the
// next such byte or the end, and whatever follows it is not looked at. The number is
// [sign] digits [. digits] [E or e [sign] digits]: digits are needed before a point and after
// it, so "1." and ".5" are not numbers. A text of such bytes only reads as 0. False, and *value
// unchanged, for anything else (a sign alone, letters, "E5", "12x") and for a number beyond the
// range of a double ("1E999", "1E-999").
bool ParseReal(std::string_view text, double* value);

}  // namespace common
