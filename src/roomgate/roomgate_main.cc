// roomgate: ends with 0 when the current drive has room for a conversion, 101 when not.
#include <memory>

#include "platform/default_env.h"
#include "roomgate/free_space_check.h"

int main() {
  const std::unique_ptr<platform::Env> env = platform::MakeSystemEnv();
  return roomgate::RunRoomGate(*env);
}
