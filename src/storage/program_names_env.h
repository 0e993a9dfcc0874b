// The programs' names, found on the system that runs them.
#pragma once

#include <memory>

#include "platform/env.h"

namespace storage {

// An Env over `system` that takes names as the programs spell them ("\" or "/" between
// directories, letters in any case) and finds the files they stand for. Where the file system
// tells case apart this is a NameResolvingEnv; Windows' own names already work this way, so there
// every call goes through as it is. `system` must outlive the result.
std::unique_ptr<platform::Env> MakeProgramNamesEnv(platform::Env& system);

}  // namespace storage
