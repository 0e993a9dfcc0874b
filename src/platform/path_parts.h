// The parts of a name on disk ("/" separators): its directory and its last component.
#pragma once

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

}  // namespace platform
