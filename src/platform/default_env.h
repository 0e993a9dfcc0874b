// The Env of the system the programs are built for. Each system's layer defines these, and the
// build picks the layer, so the programs' mains name no system.
#pragma once

#include <memory>

#include "platform/env.h"

namespace platform {

// The system's own Env (a PosixEnv or a WindowsEnv); a program makes one and passes it down.
std::unique_ptr<Env> MakeSystemEnv();

// An Env over `system` that takes names as the programs spell them ("\" or "/" between
// directories, letters in any case) and finds the files they stand for. Where the file system
// tells case apart this is a NameResolvingEnv; Windows' own names already work this way, so there
// every call goes through as it is. `system` must outlive the result.
std::unique_ptr<Env> MakeProgramNamesEnv(Env& system);

// True when the system's file names match without regard to the case of letters (Windows): a
// layer that keeps files of its own over the system's must then take every spelling of a name
// for the one file, as the system does.
bool SystemNamesIgnoreCase();

}  // namespace platform
