#include "platform/default_env.h"
#include "platform/env_windows.h"
#include "platform/env_wrapper.h"

namespace platform {

std::unique_ptr<Env> MakeSystemEnv() { return std::make_unique<WindowsEnv>(); }

// Windows matches names without regard to case and takes "\" and "/" alike.
std::unique_ptr<Env> MakeProgramNamesEnv(Env& system) {
  return std::make_unique<EnvWrapper>(system);
}

bool SystemNamesIgnoreCase() { return true; }

}  // namespace platform
