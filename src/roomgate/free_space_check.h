// The disk room check that runs before a conversion: is there room on the current drive?
#pragma once

#include <cstdint>

#include "common/required_room.h"
#include "platform/env.h"

namespace roomgate {

using common::kRequiredRoom;

// Asks the Env once for the free room of the current directory's file system. True when it is
// greater than kRequiredRoom. Otherwise writes the three shortfall lines (CR LF) on standard
// output, ignoring write errors, and gives false. A drive that cannot be queried (-1) has no room.
bool FREESPACE(platform::Env& env);

// The program: 0 when there is room, 101 when not.
int RunRoomGate(platform::Env& env);

}  // namespace roomgate
