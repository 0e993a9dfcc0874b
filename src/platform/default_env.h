// The Env of the system the programs are built for. Each system's layer defines these, and the
// build picks the layer, so the programs' mains name no system.
#pragma once

#include <memory>

#include "platform/env.h"

namespace platform {

// The system's own Env (a PosixEnv or a WindowsEnv); a program makes one and passes it down.
std::unique_ptr<Env> MakeSystemEnv();

// True when the system's file names match without regard to the case of letters (Windows): a
// layer that keeps files of its own over the system's must then take every spelling of a name
// for the one file, as the system does.
bool SystemNamesIgnoreCase();

}  // namespace platform
