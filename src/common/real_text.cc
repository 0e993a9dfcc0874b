// Real numbers to and from text, independent of the locale.
#include "common/real_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/chars.h"

namespace common {
namespace {

constexpr int kSignificantDigits = 11;
// Enough digits to print any double exactly, so that rounding happens only once, here.
constexpr int kExactDigits = 767;

// The length of the run of digits at the start of `text`.
std::size_t DigitRun(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

}  // namespace

std::string FormatReal(double value) {
  const char sign = std::signbit(value) && value != 0 ? '-' : ' ';
  if (std::isnan(value)) return " NAN";
  if (std::isinf(value)) return std::string(1, sign) + "INF";

  // The exact decimal expansion "d.ddd...e+XX" of the magnitude.
  static constexpr std::size_t kBufferSize = kExactDigits + 16;
  char exact[kBufferSize];
  const auto result = std::to_chars(exact, exact + kBufferSize, std::fabs(value),
                                    std::chars_format::scientific, kExactDigits);
  const std::string_view text(exact, static_cast<std::size_t>(result.ptr - exact));
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);

  std::string digits(kSignificantDigits + 1, '0');  // the first twelve significant digits
  std::size_t count = 0;
  for (std::size_t i = 0; i < e && count < digits.size(); ++i) {
    if (text[i] != '.') digits[count++] = text[i];
  }
  const bool round_up = digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits);
  if (round_up) {
    int i = kSignificantDigits - 1;
    for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) {
      digits[static_cast<std::size_t>(i)] = '0';
    }
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    }
  }

  std::string out;
  out.reserve(18);
  out.push_back(sign);
  out.push_back(digits[0]);
  out.push_back('.');
  out.append(digits, 1, std::string::npos);
  out.push_back('E');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

bool ParseReal(std::string_view text, double* value) {
  std::size_t start = 0;
  while (start < text.size() && IsBlankOrControl(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !IsBlankOrControl(text[end])) ++end;
  std::string_view number = text.substr(start, end - start);
  if (number.empty()) {
    *value = 0;
    return true;
  }

  // Checked here by the rules above; from_chars would also take forms such as "1." or "inf".
  std::string_view rest = number;
  if (rest[0] == '+' || rest[0] == '-') rest.remove_prefix(1);
  std::size_t n = DigitRun(rest);
  if (n == 0) return false;
  rest.remove_prefix(n);
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    if ((n = DigitRun(rest)) == 0) return false;
    rest.remove_prefix(n);
  }
  if (!rest.empty() && (rest[0] == 'E' || rest[0] == 'e')) {
    rest.remove_prefix(1);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    if ((n = DigitRun(rest)) == 0) return false;
    rest.remove_prefix(n);
  }
  if (!rest.empty()) return false;

  if (number[0] == '+') number.remove_prefix(1);  // from_chars takes no plus sign
  double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return false;
  *value = parsed;
  return true;
}

}  // namespace common
