/*
 * Binds the programs to the POSIX layer, where names differ by case, so program names go through a
 * resolving wrapper.
 */
#include "platform/default_env.h"
#include "platform/env_posix.h"
#include "platform/name_resolving_env.h"

namespace platform {

std::unique_ptr<Env> MakeSystemEnv() { return std::make_unique<PosixEnv>(); }

std::unique_ptr<Env> MakeProgramNamesEnv(Env& system) {
  return std::make_unique<NameResolvingEnv>(system);
}

bool SystemNamesIgnoreCase() { return false; }

}  // namespace platform
