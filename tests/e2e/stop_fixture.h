// What the tests that stop, break and fault convert share: a sample data directory of both modes
// written with the fixture builders, snapshots of a directory's files, the shape of a whole DDA
// file, the whole states the DDA files of an uninterrupted run pass through, the checks made after
// a stop, and conversions run inside a child process. A test program linked with it keeps its
// temporary directories in /dev/shm when TMPDIR is not set and that memory file system is there.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/env_posix.h"
#include "platform/env_wrapper.h"
#include "platform/memory_budget.h"
#include "storage/name_resolving_env.h"
#include "testing/fake_env.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace e2e {

// The regular files of a data directory: path relative to it ("/" separators) -> bytes.
using Tree = std::map<std::string, std::string>;

// The name of the DDA files' subdirectory as the sample spells it on disk.
inline constexpr char kDdaDirectory[] = "DDA";

struct SampleShape {
  int clients = 0;  // CLIENTS.DBF, with memo texts: one key each, every eleventh record deleted
  int orders = 0;   // ORDERS.DBF: keys of the clients and some of their own, each many times
  int updates = 0;  // UPDATES.DBF, the data-mode form: keys with a DDA file and keys without
  // The DDA lines each mapped field fills: more make every DDA file longer to write and merge.
  int copies = 1;
};

// The files of a data directory of that shape: "Common.lst" with CLIENTS and ORDERS, "common.tbl",
// "Data.Lst" with UPDATES and its "UPDATES.TNT", the data tables and the memo file. The fields
// fill DDA lines from 1 (NAME), 100 (NOTE), 200 (ITEM), 300 (QTY; UPDATES too) and 400 (ITEM of
// UPDATES). The same shape gives the same bytes.
Tree SampleFiles(const SampleShape& shape);

// Writes the files of `tree` below `dir` (making the directories on the way) and makes the DDA
// subdirectory, which convert expects and never makes.
void WriteDataDir(const std::string& dir, const Tree& tree);
void PutDataDir(testsupport::FakeEnv& env, const Tree& tree);
// Removes everything below `dir`, leaving it empty.
void ClearDir(const std::string& dir);

Tree ReadTree(const std::string& dir);
Tree TreeOf(const testsupport::FakeEnv& env);

// Whether `name` is that of a DDA file (below the DDA subdirectory, ending in ".DDA") or of a
// temporary one (".DD$"), without regard to case and for either separator.
bool IsDdaFileName(std::string_view name);
bool IsTemporaryName(std::string_view name);

// Empty when `bytes` are a whole DDA file as convert writes it: a key line, then numbered lines
// "N value" with N in 1 .. 15000 strictly ascending and the value not empty, every line ended by
// CR LF. Otherwise what is wrong with it.
std::string DdaFileFault(std::string_view bytes);

// The whole states of each DDA file, by name on disk, in the order they appeared.
class DdaFileStates {
 public:
  void Add(const std::string& name, const std::string& bytes);
  // Adds the bytes of every DDA file of `tree`.
  void AddAll(const Tree& tree);
  bool Holds(const std::string& name, const std::string& bytes) const;
  // The state the file had first: the one it was created with. Null for an unknown name.
  const std::string* First(const std::string& name) const;
  std::size_t Count() const;

 private:
  std::map<std::string, std::vector<std::string>> states_;
};

// Notes in `states` the bytes of each DDA file before and after every rename onto it and every
// swap with it: with the states of the files when the run began and ended, these are all the
// states the files take.
// Goes under a NameResolvingEnv, so that it sees the names on disk.
class DdaStateRecorder : public platform::EnvWrapper {
 public:
  DdaStateRecorder(platform::Env& target, DdaFileStates& states)
      : EnvWrapper(target), states_(states) {}

  platform::IoStatus Rename(std::string_view from, std::string_view to) override;
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override;

 private:
  void Note(std::string_view name);

  DdaFileStates& states_;
};

// How a run was stopped, for StopFault.
enum class StopKind {
  kCut,    // at any moment: killed, stopped, power cut
  kBreak,  // at a console write: the break key
};

// What is wrong with the data directory `now` that a run of convert in `common_mode`, begun on
// `before`, left when it was stopped; empty when nothing. Wrong are: a DDA file of `before` that
// is missing; a DDA file that holds none of its whole states in `states` (a common-mode run may
// leave the new files it was writing, two at the most, each a prefix of its first state that the
// DDA table does not name yet); more temporary files than the replacements under way may leave (a
// break, noticed only between DDA files, leaves none, nor any partial file); an entry of the DDA
// table that names a missing or partial file.
std::string StopFault(const Tree& before, const Tree& now, const DdaFileStates& states,
                      bool common_mode, StopKind kind);

// What is wrong with `now` measured against the whole, consistent state of a directory: every
// entry of the DDA table names a whole DDA file. Used after faults, which may change what is
// written but never leave an entry without its whole file.
std::string ConsistencyFault(const Tree& now);

// What is wrong with `now`, left by a run begun on `start` that a full disk stopped (exit code
// 101): the DDA table holds anything but whole entries of the names common mode gives, an entry
// names a missing or partial file, a temporary file is left, or a DDA file of `start` is missing.
std::string FullDiskFault(const Tree& start, const Tree& now);

// How `now` differs from `reference`: files missing, different or added. With
// `unnamed_dda_files_allowed`, added DDA files that the DDA table does not name are not counted
// (a fault that made the serial counter lose its value leaves files under names a clean run does
// not give).
std::string TreeDifference(const Tree& reference, const Tree& now, bool unnamed_dda_files_allowed);

// The lines of a console's text (each ended by a line feed), and whether `line` is one of them.
std::vector<std::string> ConsoleLines(const std::string& console);
bool HasLine(const std::string& console, const std::string& line);
// The progress lines ("Record:...") that the form of data table `table` wrote on the console.
std::vector<std::string> ProgressOf(const std::string& console, const std::string& table);

// What is wrong with the standard output of a run that ended with exit code `code`: a fatal error
// number (2, 3, 4, 5, 100, 101, 106, 203) must come with its "Runtime error NNN at SSSS:OOOO."
// line, any other code with no output at all. Empty when nothing.
std::string OutputFault(int code, const std::string& std_out);

// What one file must be after a run.
struct FileIs {
  enum Kind {
    kAsBefore,  // as it was before the run (or absent, as it was)
    kAsClean,   // as a run that meets no fault leaves it
    kAbsent,
    kKeyLine,  // its first line is `text`
    kBytes,    // its bytes are `text`
    kUnnamed,  // it exists, and the DDA table does not name it
  };
  std::string name;  // relative to the data directory, as on disk
  Kind is;
  std::string text = "";
};

// What is wrong with the file `want` names in `now`, measured by `before` (the directory before
// the run) and `clean` (after a run that met no fault); empty when nothing.
std::string FileFault(const FileIs& want, const Tree& before, const Tree& clean, const Tree& now);

// The failures the current test has met so far, to count the cases that passed.
int FailureCount();

// Drops every console write, for runs made in the test process itself.
class QuietConsoleEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::Console& GetConsole() override { return console_; }

 private:
  class Quiet : public platform::Console {
   public:
    bool IsTerminal() const override { return false; }
    platform::IoStatus Write(std::string_view) override { return platform::IoStatus::Ok(); }
  };
  Quiet console_;
};

// Runs one conversion with these parameters over `env` with a fresh RunState whose forms get
// `memory_bytes` each; gives its exit code.
int RunConvert(platform::Env& env, std::span<const std::string_view> args,
               std::size_t memory_bytes = platform::MemoryBudget::kDefaultBytes);
// `convert 2`, then `convert`, over `env`: the exit code of the first that does not give 0, else 0.
int RunSequence(platform::Env& env);

// A disk that keeps, at a power cut, only what a sync made durable: every write, creation,
// removal and rename since the last sync of the current directory's file system is forgotten.
// For a child of RunInChild, over the current directory (one file system): each sync that
// succeeds notes the directory's files as durable, and Forget puts back the files last noted, as
// the disk would hold them after a cut. Exit forgets before it ends the program, as a cut right
// after the end of the program would. Work started in the background is done at once.
class DurableOnlyEnv : public platform::EnvWrapper {
 public:
  // The files there now count as durable.
  explicit DurableOnlyEnv(platform::Env& target);
  platform::IoStatus SyncFileSystem(std::string_view dir) override;
  [[noreturn]] void Exit(int code) override;
  // The power cut: the current directory holds the durable files again, and nothing else.
  void Forget();

 private:
  Tree durable_;
};

// The bottom of an Env stack built in a child of RunInChild: Exit ends the child at once, without
// running the test program's destructors, after the standard streams are flushed.
class ChildExitEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  [[noreturn]] void Exit(int code) override;
};

// Runs `body` in a child process whose current directory is `dir`, its standard output and
// standard error captured, and gives its exit code (what `body` returns, or what its Env's Exit
// was given) and output. `body` must not use GoogleTest assertions.
testsupport::ProgramResult RunInChild(const std::string& dir, const std::function<int()>& body);

// The Env stack of the convert binary over the current directory: a NameResolvingEnv over a
// PosixEnv, with a ChildExitEnv between them and, when `states` is given, a DdaStateRecorder.
class PosixStack {
 public:
  explicit PosixStack(DdaFileStates* states = nullptr);
  PosixStack(const PosixStack&) = delete;
  PosixStack& operator=(const PosixStack&) = delete;

  // Where the program's own names go in.
  platform::Env& env() { return *names_; }

 private:
  platform::PosixEnv posix_;
  ChildExitEnv exit_{posix_};
  std::unique_ptr<DdaStateRecorder> recorder_;
  std::unique_ptr<storage::NameResolvingEnv> names_;
};

using testsupport::TmpfsMount;

// The bytes a tmpfs needs to hold the files of `tree`: whole pages per file.
std::size_t PagesOf(const Tree& tree);

}  // namespace e2e
