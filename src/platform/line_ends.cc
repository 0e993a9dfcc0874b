/*
 * A single flag carried between calls decides where a CR is added.
 */
#include "platform/line_ends.h"

namespace platform {

std::string CrLfLines::Convert(std::string_view bytes) {
  std::string out;
  // Room for one added CR per 32 bytes; more only reallocates.
  out.reserve(bytes.size() + bytes.size() / 32 + 1);
  for (const char c : bytes) {
    if (c == '\n' && !after_cr_) out.push_back('\r');
    out.push_back(c);
    after_cr_ = c == '\r';
  }
  return out;
}

}  // namespace platform
