// An Env that reads the directory as it stands and holds every write in memory: a whole run can
// be acted out on the real data without changing a byte of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace convert {

// Reads go to the target unless the file has been written, created, renamed or removed through
// this Env; from then on the file lives in memory (a removed file is gone). Nothing reaches the
// target but reads, listings, stamps and the free-space query: the directory lock it gives holds
// nothing (the writes it guards stay in memory; the command acting a run out holds the real one).
// The console is no terminal (no pauses, plain lines) and hands every write to a sink; standard
// output is kept; pauses return at once; the break key is the target's. Exit hands the code to an
// exit handler first (which should end the program itself), then to the target. Names are the
// target's names ("/" separators, as on disk); put a NameResolvingEnv on top for the programs'
// names. They match as
// the target matches them: where it ignores case, "dda.lst" reaches the same file on the target
// as "DDA.LST", so it must be the same file here too, or a file removed or written in memory
// would show through from the disk under another spelling. A file held in memory keeps the
// spelling it was first reached by. Not thread-safe; open files must not outlive the Env.
class HeldWritesEnv : public platform::EnvWrapper {
 public:
  // How the target matches names: byte for byte, or ASCII letters in any case (as Windows does).
  enum class TargetNames { kExact, kAnyCase };

  // How the system's own file names match.
  static TargetNames SystemNames();

  HeldWritesEnv(platform::Env& target, TargetNames names);
  ~HeldWritesEnv() override;
  HeldWritesEnv(const HeldWritesEnv&) = delete;
  HeldWritesEnv& operator=(const HeldWritesEnv&) = delete;

  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override;
  platform::IoStatus Create(std::string_view name,
                            std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForAppending(std::string_view name,
                                      std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus OpenForWriting(std::string_view name,
                                    std::unique_ptr<platform::WritableFile>* file) override;
  platform::IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  platform::IoStatus Stat(std::string_view name, std::uint64_t* size,
                          std::uint64_t* stamp) override;
  platform::IoStatus Remove(std::string_view name) override;
  platform::IoStatus Rename(std::string_view from, std::string_view to) override;
  platform::IoStatus MakeDirectory(std::string_view name) override;
  platform::IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  platform::IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  platform::IoStatus LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) override;

  platform::Console& GetConsole() override;
  platform::IoStatus WriteStandardOutput(std::string_view bytes) override;
  void SleepForMilliseconds(int) override {}
  [[noreturn]] void Exit(int code) override;

  // Every console write goes to `sink` from now on (dropped when none).
  void SetConsoleSink(std::function<void(std::string_view)> sink);
  // Called by Exit before the target ends the program.
  void SetExitHandler(std::function<void(int code)> handler) { exit_handler_ = std::move(handler); }

  // The bytes a file holds in memory; nullopt when the file was not written (it is as on the
  // target, or does not exist).
  std::optional<std::string_view> HeldBytes(std::string_view name) const;
  // True when the file was removed (or renamed away) and exists only on the target.
  bool IsRemoved(std::string_view name) const;
  // The names of the files held in memory, in byte order (of the names as matched).
  std::vector<std::string> HeldNames() const;
  // What was written on standard output.
  const std::string& StandardOutputText() const { return standard_output_; }

 private:
  struct Node;
  // A file in memory and the spelling it goes by.
  struct Held {
    std::string name;
    std::shared_ptr<Node> node;
  };
  class HeldReadableFile;
  class HeldWritableFile;
  class SinkConsole;

  // The file's node in memory, read from the target first when it is not held yet; null when
  // there is no such file.
  std::shared_ptr<Node> Materialize(std::string_view name, platform::IoStatus* status);
  // The name as the target matches it: the key of every map and set below.
  std::string Key(std::string_view name) const;
  bool ExistsOnTarget(std::string_view name);
  bool DirectoryExists(std::string_view dir);
  // The directory's entries changed.
  void Touch(std::string_view name);
  void NewStamp(Node& node);

  TargetNames names_;
  std::map<std::string, Held, std::less<>> held_;
  std::set<std::string, std::less<>> removed_;
  std::map<std::string, std::string, std::less<>> made_directories_;  // key -> spelling
  std::set<std::string, std::less<>> target_directories_;  // known to exist on the target
  std::map<std::string, std::uint64_t, std::less<>> directory_changes_;
  std::uint64_t next_stamp_ = 0;
  std::unique_ptr<SinkConsole> console_;
  std::string standard_output_;
  std::function<void(int)> exit_handler_;
};

}  // namespace convert
