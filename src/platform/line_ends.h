// Text a user reads in a file, as Windows writes it: every line ended by CR LF.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes one stream's bytes with every LF that no CR comes before made CR LF; a CR LF already
// there stays as it is, also when a write ends between the two.
class CrLfLines {
 public:
  std::string Convert(std::string_view bytes);

 private:
  bool after_cr_ = false;  // the last byte written was a CR
};

}  // namespace platform
