// The held writes: the write-back layer that never writes back, with the console, standard output
// and exit of a run acted out.
#include "convert/check/held_writes_env.h"

#include <cstdlib>
#include <utility>

#include "platform/default_env.h"

namespace convert {

using platform::IoStatus;

namespace {

storage::WriteBackEnv::Options HoldEverything(HeldWritesEnv::TargetNames names) {
  storage::WriteBackEnv::Options options;
  options.write_back = false;
  options.names_ignore_case = names == HeldWritesEnv::TargetNames::kAnyCase;
  return options;
}

}  // namespace

// The run's lines go nowhere: what the run did reaches the check through its RunObserver.
class HeldWritesEnv::DroppingConsole : public platform::Console {
 public:
  bool IsTerminal() const override { return false; }
  IoStatus Write(std::string_view) override { return IoStatus::Ok(); }
};

HeldWritesEnv::TargetNames HeldWritesEnv::SystemNames() {
  return platform::SystemNamesIgnoreCase() ? TargetNames::kAnyCase : TargetNames::kExact;
}

HeldWritesEnv::HeldWritesEnv(platform::Env& target, TargetNames names)
    : WriteBackEnv(target, HoldEverything(names)), console_(std::make_unique<DroppingConsole>()) {}

HeldWritesEnv::~HeldWritesEnv() = default;

platform::Console& HeldWritesEnv::GetConsole() { return *console_; }

IoStatus HeldWritesEnv::WriteStandardOutput(std::string_view bytes) {
  standard_output_.append(bytes);
  return IoStatus::Ok();
}

void HeldWritesEnv::Exit(int code) {
  if (exit_handler_) exit_handler_(code);
  target().Exit(code);
  std::abort();  // the compiler cannot see through the virtual call that it never returns
}

std::optional<std::string> HeldWritesEnv::Variable(std::string_view name) {
  const auto set = variables_.find(name);
  if (set != variables_.end()) return set->second;
  return target().Variable(name);
}

}  // namespace convert
