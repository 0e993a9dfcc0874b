// The disk room check.
#include "roomgate/free_space_check.h"

#include <string>

namespace roomgate {

// Compares the free room of the current drive with a fixed requirement and explains a shortfall on
// standard output. RunRoomGate turns the answer into the exit code, so one run queries the drive
// once.
bool FREESPACE(platform::Env& env) {
  const std::int64_t free_room = env.FreeSpaceOfCurrentDirectory();
  // Exactly 2,500,000 free bytes is not enough.
  if (free_room > kRequiredRoom) return true;
  const std::string text =
      "          Insufficient disk space on this drive to do conversion. \r\n"
      "                   Disk space available: " +
      std::to_string(free_room) +
      " bytes\r\n"
      "                   Disk space required:  " +
      std::to_string(kRequiredRoom) + " bytes\r\n";
  (void)env.WriteStandardOutput(text);
  return false;
}

int RunRoomGate(platform::Env& env) { return FREESPACE(env) ? 0 : 101; }

}  // namespace roomgate
