// roomgate: ends with 0 when the current drive has room for a conversion, 101 when not.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_info.h"
#include "platform/default_env.h"
#include "roomgate/free_space_check.h"
#include "roomgate/roomgate_usage.h"

// Looks for an unknown option first, then for an information request, and only then checks the
// drive, so `--help` beside an unknown option still ends as a usage error.
int main(int argc, char** argv) {
  const std::unique_ptr<platform::Env> env = platform::MakeSystemEnv();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string program = common::ProgramName(argc > 0 ? argv[0] : nullptr, "roomgate");
  if (const auto unknown = common::FindUnknownOption(args)) {
    return common::ReportUsageError(*env, program, "unknown option " + std::string(*unknown));
  }
  // An empty result lets the check go on; a value, zero included, is the exit code.
  if (const std::optional<int> answered =
          common::AnswerInfoRequest(*env, args, program, roomgate::RoomGateUsage(program))) {
    return *answered;
  }
  return roomgate::RunRoomGate(*env);
}
