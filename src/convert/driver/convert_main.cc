// convert: converts the forms application's data tables in the current directory into DDA files.
#include <new>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "common/program_info.h"
#include "convert/check/check_command.h"
#include "convert/driver/conversion_run.h"
#include "convert/state/run_state.h"
#include "platform/env_posix.h"
#include "platform/name_resolving_env.h"

int main(int argc, char** argv) {
  platform::PosixEnv posix_env;
  // Declared outside the try block, so that the handler can still report through it after the
  // run's own objects are gone.
  platform::NameResolvingEnv env(posix_env);
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Such a request is answered before a check command is parsed or a RunState is made.
    if (common::AnswerInfoRequest(env, args, "convert", convert::ConvertUsage())) return 0;
    const convert::CheckCommand command = convert::ParseCheckCommand(args);
    if (command.kind != convert::CheckCommand::Kind::kNone) {
      // The check is given posix_env itself, without the name resolution that the conversion works
      // through.
      return convert::RunCheckCommand(posix_env, command);
    }
    convert::RunState state;
    return convert::RunConversion(env, state, args);
  } catch (const std::bad_alloc&) {
    common::FatalError(env, common::kHeapOverflow);
  }
}
