/*
 * Decides once, as the layer is made, whether names need resolving.
 */
#include "storage/program_names_env.h"

#include "platform/default_env.h"
#include "platform/env_wrapper.h"
#include "storage/name_resolving_env.h"

namespace storage {

std::unique_ptr<platform::Env> MakeProgramNamesEnv(platform::Env& system) {
  // A bare wrapper forwards here, because the caller owns the result but not `system`.
  if (platform::SystemNamesIgnoreCase()) return std::make_unique<platform::EnvWrapper>(system);
  return std::make_unique<NameResolvingEnv>(system);
}

}  // namespace storage
