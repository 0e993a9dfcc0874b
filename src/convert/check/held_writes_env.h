// An Env that reads the directory as it stands and holds every write in memory: a whole run can
// be acted out on the real data without changing a byte of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "storage/write_back_env.h"

namespace convert {

// The write-back layer holding only (storage::WriteBackEnv with nothing ever written back, its
// directory lock in memory), with the console, standard output and exit of a run acted out. The
// console is no terminal (no pauses, plain lines) and drops every write; standard
// output is kept; pauses return at once; the break key is the target's. Exit hands the code to an
// exit handler first (which should end the program itself), then to the target. Names are the
// target's names ("/" separators, as on disk); put a NameResolvingEnv on top for the programs'
// names. They match as the target matches them: where it ignores case, "dda.lst" reaches the same
// file on the target as "DDA.LST", so it must be the same file here too, or a file removed or
// written in memory would show through from the disk under another spelling. Not thread-safe;
// open files must not outlive the Env.
class HeldWritesEnv : public storage::WriteBackEnv {
 public:
  // How the target matches names: byte for byte, or ASCII letters in any case (as Windows does).
  enum class TargetNames { kExact, kAnyCase };

  // How the system's own file names match.
  static TargetNames SystemNames();

  HeldWritesEnv(platform::Env& target, TargetNames names);
  ~HeldWritesEnv() override;
  HeldWritesEnv(const HeldWritesEnv&) = delete;
  HeldWritesEnv& operator=(const HeldWritesEnv&) = delete;

  platform::Console& GetConsole() override;
  platform::IoStatus WriteStandardOutput(std::string_view bytes) override;
  void SleepForMilliseconds(int) override {}
  [[noreturn]] void Exit(int code) override;

  // The process's environment variables as the target reads them, but `name`, which reads `value`
  // from now on.
  std::optional<std::string> Variable(std::string_view name) override;
  void SetVariable(std::string name, std::string value) {
    variables_.insert_or_assign(std::move(name), std::move(value));
  }

  // Called by Exit before the target ends the program.
  void SetExitHandler(std::function<void(int code)> handler) { exit_handler_ = std::move(handler); }

  // The bytes a file holds in memory; nullopt when the file was not written (it is as on the
  // target, or does not exist).
  std::optional<std::string_view> HeldBytes(std::string_view name) const { return HeldFile(name); }
  // What was written on standard output.
  const std::string& StandardOutputText() const { return standard_output_; }

 private:
  class DroppingConsole;

  std::unique_ptr<DroppingConsole> console_;
  std::string standard_output_;
  std::function<void(int)> exit_handler_;
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace convert
