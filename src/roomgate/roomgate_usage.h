// What `roomgate --help` shows.
#pragma once

#include <string_view>

namespace roomgate {

// The usage text: what the program does, the typical sequence, the parameters, the exit codes.
std::string_view RoomGateUsage();

}  // namespace roomgate
