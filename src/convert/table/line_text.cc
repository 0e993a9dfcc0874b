// The one way the table reader writes a line.
#include "convert/table/line_text.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace convert {

bool WriteCurrentLine(LineStore& store, std::string_view text) {
  TextLine* line = store.CurrentDocument.CurrentLine;
  if (line == nullptr) return false;
  constexpr std::size_t kLargest = std::numeric_limits<std::int16_t>::max();
  if (text.size() >= kLargest - static_cast<std::size_t>(line->Start)) return false;
  const auto needed = static_cast<std::int16_t>(line->Start + static_cast<int>(text.size()) + 1);
  // EnsureLineCapacity says yes at once to a line that is large enough; asking here first saves
  // the call for nearly every value.
  if (line->Capacity < needed && !EnsureLineCapacity(store, *line, needed)) return false;
  line->Length = static_cast<std::int16_t>(text.size());
  if (!text.empty()) std::memcpy(line->Text.get() + line->Start, text.data(), text.size());
  return true;
}

}  // namespace convert
