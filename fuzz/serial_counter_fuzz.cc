// Fuzz target: the input as the serial counter "SL.CNT", advanced twice; and the real-number text
// of the counter, written and read back for values taken from the input's bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/real_text.h"
#include "common/text_file.h"
#include "convert/dda/serial_counter.h"
#include "convert/state/run_state.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Require;

constexpr std::string_view kCounterFile = "SL.CNT";
constexpr double kExactBelow = 1e11;  // whole values below it survive the 11 digits of the file
constexpr char kCtrlZ = common::kCtrlZByte;
constexpr double kLargestReadBack = 1.7976931348e308;
constexpr double kFirstNineDigits = 1e8;

bool IsExactWhole(double value) {
  return value == std::floor(value) && std::fabs(value) < kExactBelow;
}

// The serial name of a whole value: its digits right-aligned in 8 characters, zero-filled.
std::string NameOf(double value) {
  std::string digits = std::to_string(static_cast<std::int64_t>(value));
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return digits;
}

// " d.ddddddddddE+XX", with three exponent digits from 1E+100 on.
bool IsRealForm(std::string_view text) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  return (text.size() == 17 || text.size() == 18) && (text[0] == ' ' || text[0] == '-') &&
         digits(1, 1) && text[2] == '.' && digits(3, 10) && text[13] == 'E' &&
         (text[14] == '+' || text[14] == '-') && digits(15, text.size() - 15);
}

void CheckRoundTrip(double value) {
  const std::string text = common::FormatReal(value);
  Require(IsRealForm(text), "the 17-character form");
  // The eleven digits of the largest values name a number above the largest double.
  const double magnitude = std::fabs(value);
  if (magnitude > kLargestReadBack) return;
  double back = 0;
  Require(common::ParseReal(text, &back), "FormatReal writes what ParseReal reads");
  // Half a unit of the twelfth digit, and half the spacing of the smallest doubles.
  Require(std::fabs(back - value) <= magnitude * 6e-11 + 5e-324, "eleven digits kept");
  if (IsExactWhole(value)) Require(back == value, "whole values below 1e11 come back exactly");
}

void CheckCounter(std::optional<std::string_view> file) {
  fuzz::FuzzEnv env;
  double value = 10000 - 1;  // a missing file starts the counter at 10000
  if (file) {
    env.WriteFile(kCounterFile, *file);
    // The counter file ends at its first Ctrl-Z; a file that holds no number ends the run on the
    // fatal path, which is not fuzzed.
    if (!common::ParseReal(file->substr(0, file->find(kCtrlZ)), &value)) return;
    CheckRoundTrip(value);
  }
  // A name of nine digits ends the run on the fatal path, which is not fuzzed.
  if (!(std::floor(value + 2.5) < kFirstNineDigits)) return;
  convert::RunState state;
  for (int call = 1; call <= 2; ++call) {
    const std::optional<std::string> name = convert::NextSerialName(env, state);
    Require(name.has_value(), "the counter is kept");
    const double next = value + call;
    Require(env.ReadFile(kCounterFile) == common::FormatReal(next), "the file holds the counter");
    if (IsExactWhole(next)) Require(*name == NameOf(next), "the name is the counter's digits");
    // The file keeps 11 digits only: for other values the second call reads the rounded one.
    if (!IsExactWhole(next)) return;
  }
  Require(env.ConsoleText().empty(), "no message when the counter is kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText({data, size});
  CheckCounter(text.empty() ? std::nullopt : std::optional<std::string_view>(text));

  if (size >= sizeof(std::int64_t)) {
    std::int64_t whole = 0;
    std::memcpy(&whole, data, sizeof whole);
    CheckRoundTrip(static_cast<double>(whole % static_cast<std::int64_t>(kExactBelow)));
    double bits = 0;
    std::memcpy(&bits, data, sizeof bits);
    if (std::isfinite(bits)) CheckRoundTrip(bits);
  }
  return 0;
}
