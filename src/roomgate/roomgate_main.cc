// roomgate: ends with 0 when the current drive has room for a conversion, 101 when not.
#include "platform/env_posix.h"
#include "roomgate/free_space_check.h"

int main() {
  platform::PosixEnv env;
  return roomgate::RunRoomGate(env);
}
