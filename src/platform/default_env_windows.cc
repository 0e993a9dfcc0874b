#include "platform/default_env.h"
#include "platform/env_windows.h"

namespace platform {

std::unique_ptr<Env> MakeSystemEnv() { return std::make_unique<WindowsEnv>(); }

bool SystemNamesIgnoreCase() { return true; }

}  // namespace platform
