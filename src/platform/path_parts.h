// The parts of a name on disk ("/" separators): its directory and its last component, and the two
// joined; and the
// name as a file system that ignores the case of ASCII letters matches it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The directory part of `name`, "" for a name in the current directory.
inline std::string_view ParentOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// The last component of `name`.
inline std::string_view FinalOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The name of the entry `final` of the directory `dir` ("" for the current directory).
inline std::string JoinedName(std::string_view dir, std::string_view final) {
  std::string name(dir);
  if (!name.empty()) name.push_back('/');
  name.append(final);
  return name;
}

// `name` with its ASCII letters in upper case: two names match without regard to case when their
// folded forms are equal.
inline std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

}  // namespace platform
