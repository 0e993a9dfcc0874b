// The usage text of roomgate.
#include "roomgate/roomgate_usage.h"

#include "common/program_info.h"

namespace roomgate {

// Holds the help text as one literal and has NamedUsage put `program` in its synopsis; main builds
// it on each run that gets past the option check, asked for or not.
std::string RoomGateUsage(std::string_view program) {
  // The pieces join into one string, so each line carries its own line end. The byte limit and the
  // exit codes are typed in by hand: a change to kRequiredRoom or to RunRoomGate's results must be
  // repeated here.
  return common::NamedUsage(
      "Usage: roomgate\n"
      "       roomgate --help | -h | /?\n"
      "       roomgate --version\n"
      "\n"
      "Checks that the current drive has room for a conversion: more than 2,500,000\n"
      "bytes free. Reads and writes no file. When there is not enough room, it writes\n"
      "the room available and the room required on standard output.\n"
      "\n"
      "A typical conversion, run in the application's data directory:\n"
      "\n"
      "    roomgate && convert --check && convert 2 && convert && convert --verify\n"
      "\n"
      "(convert --check estimates the room the conversion itself needs.)\n"
      "\n"
      "Options:\n"
      "  --help, -h, /?   this text\n"
      "  --version        the version\n"
      "\n"
      "Exit codes:\n"
      "  0     more than 2,500,000 bytes free (or --help, --version)\n"
      "  2     a usage error: an option roomgate does not take (a parameter that\n"
      "        begins with - or /); nothing is checked\n"
      "  101   not enough room, or the free space cannot be queried\n",
      "roomgate", program);
}

}  // namespace roomgate
