#include "platform/default_env.h"
#include "platform/env_posix.h"

namespace platform {

std::unique_ptr<Env> MakeSystemEnv() { return std::make_unique<PosixEnv>(); }

bool SystemNamesIgnoreCase() { return false; }

}  // namespace platform
