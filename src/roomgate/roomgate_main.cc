// roomgate: ends with 0 when the current drive has room for a conversion, 101 when not.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_info.h"
#include "platform/default_env.h"
#include "roomgate/free_space_check.h"
#include "roomgate/roomgate_usage.h"

int main(int argc, char** argv) {
  const std::unique_ptr<platform::Env> env = platform::MakeSystemEnv();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (const auto unknown = common::FindUnknownOption(args)) {
    return common::ReportUsageError(*env, "roomgate", "unknown option " + std::string(*unknown));
  }
  if (common::AnswerInfoRequest(*env, args, "roomgate", roomgate::RoomGateUsage())) return 0;
  return roomgate::RunRoomGate(*env);
}
