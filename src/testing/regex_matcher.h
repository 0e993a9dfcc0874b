// Death tests' expected output as POSIX extended regular expressions on every system: GoogleTest's
// own patterns take only a simple subset where the system has no regex library (Windows), without
// brackets, counts or a "." that crosses lines.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <utility>

namespace testsupport {

class ExtendedRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit ExtendedRegexMatcher(std::string pattern)
      : pattern_(std::move(pattern)), regex_(pattern_, std::regex::extended) {}

  bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
    return std::regex_search(text, regex_);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "contains extended regular expression \"" << pattern_ << "\"";
  }

 private:
  std::string pattern_;
  std::regex regex_;
};

// True when some part of the text matches `pattern`; "^" and "$" anchor at the text's ends.
inline ::testing::Matcher<const std::string&> ContainsExtendedRegex(std::string pattern) {
  return ::testing::Matcher<const std::string&>(new ExtendedRegexMatcher(std::move(pattern)));
}

}  // namespace testsupport
