#include "platform/screen_trail.h"

#include <algorithm>

#include "platform/console_sequences.h"

namespace platform {

void ScreenTrail::Note(std::string_view written) {
  std::string joined;
  std::string_view bytes = written;
  if (!pending_.empty()) {
    joined = std::move(pending_) + std::string(written);
    pending_.clear();
    bytes = joined;
  }
  while (!bytes.empty()) {
    const char c = bytes.front();
    if (c != '\x1b') {
      if (c == '\n') {
        ++row_;
        line_start_ = true;
      } else if (c == '\r') {
        line_start_ = true;
      } else {
        lowest_ = std::max(lowest_, row_);
        line_start_ = false;
      }
      bytes.remove_prefix(1);
      continue;
    }
    const ControlSequence sequence = ReadControlSequence(bytes);
    if (sequence.command == 0 && sequence.length == bytes.size() && bytes.size() > 1) {
      // Cut short by the end of the write: the next one finishes it.
      pending_ = bytes;
      return;
    }
    const std::span<const int> params = sequence.Params();
    switch (sequence.command) {
      case 'm':
        coloured_ = std::any_of(params.begin(), params.end(), [](int p) { return p != 0; });
        break;
      case 'H':
      case 'f':
        placed_ = true;
        row_ = params.empty() || params[0] == 0 ? 1 : params[0];
        line_start_ = params.size() < 2 || params[1] <= 1;
        break;
      case 'J':
        // The whole screen cleared: no line holds text any more.
        if (!params.empty() && params[0] == 2) lowest_ = 0;
        break;
      default:
        break;
    }
    bytes.remove_prefix(std::max<std::size_t>(sequence.length, 1));
  }
}

std::string ScreenTrail::Ending() const {
  std::string ending;
  if (coloured_) ending += "\x1b[0m";
  if (placed_ && row_ <= lowest_) {
    // Onto the lowest line written, then past it, scrolling where it is the screen's last.
    ending += "\x1b[" + std::to_string(lowest_) + ";1H\n";
  } else if (!line_start_) {
    ending += '\n';
  }
  return ending;
}

}  // namespace platform
