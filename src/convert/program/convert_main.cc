// convert: converts the forms application's data tables in the current directory into DDA files.
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "common/program_info.h"
#include "convert/check/check_command.h"
#include "convert/driver/conversion_run.h"
#include "convert/state/run_state.h"
#include "platform/default_env.h"
#include "storage/program_names_env.h"

namespace {

int Run(platform::Env& system_env, platform::Env& env, int argc, char** argv) {
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    convert::CheckCommand command = convert::ParseCheckCommand(args);
    command.program = common::ProgramName(argc > 0 ? argv[0] : nullptr, "convert");
    // A mistyped option reads and writes nothing: it must not start a run.
    if (!command.usage_error.empty()) {
      return common::ReportUsageError(env, command.program, command.usage_error);
    }
    if (const std::optional<int> answered = common::AnswerInfoRequest(
            env, args, command.program, convert::ConvertUsage(command.program))) {
      return *answered;
    }
    if (command.kind != convert::CheckCommand::Kind::kNone) {
      return convert::RunCheckCommand(system_env, command);
    }
    convert::RunState state;
    return convert::RunConversion(system_env, state, args, command.program);
  } catch (const std::bad_alloc&) {
    common::FatalError(env, common::kHeapOverflow);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<platform::Env> system_env = platform::MakeSystemEnv();
  // The conversion finds the files of its names itself, above the layer that holds what it
  // writes; the rest of the program takes the programs' names.
  const std::unique_ptr<platform::Env> names_env = storage::MakeProgramNamesEnv(*system_env);
  // Ended through the Env while its break-key handler is still in place: a break pressed after
  // the last output, which no run looks for any more, must not kill a run that has finished.
  names_env->Exit(Run(*system_env, *names_env, argc, argv));
}
