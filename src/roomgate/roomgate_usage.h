// What `roomgate --help` shows.
#pragma once

#include <string>
#include <string_view>

namespace roomgate {

// The usage text: what the program does, the typical sequence, the parameters, the exit codes;
// its synopsis names `program`.
std::string RoomGateUsage(std::string_view program = "roomgate");

}  // namespace roomgate
