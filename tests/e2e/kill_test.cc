// Whatever stops convert, nothing is lost. The invariant these tests hold the program to:
//
//   After any stop of `convert 2` or `convert` (killed, stopped, the break key, a power cut, a
//   failed file operation), a plain re-run of the sequence, `convert 2` and then `convert`, leaves
//   the DDA files, "DDA.LST" and "SL.CNT" byte-equal to those of a sequence that was never
//   interrupted. And at no moment is a DDA file that existed missing, or holding part of a merge:
//   each DDA file holds one of the whole states that the uninterrupted run gives it, except the
//   one new file that common mode may be writing, which the DDA table does not name until it is
//   whole.
//
// The real binary is killed (SIGKILL), stopped and inspected (SIGSTOP) and interrupted (SIGINT)
// at moments drawn from a seeded generator, in both modes: after a number of bytes of console
// output and then a number of changes in the DDA subdirectory. Each test prints its seed;
// KILL_TEST_SEED=N draws the same moments again. And the conversion is run in a child process over
// a FaultEnv that fails, or cuts the power at, each of its file operations in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testing/fault_env.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tests/e2e/stop_fixture.h"

namespace e2e {
namespace {

using platform::IoError;
using testsupport::FaultEnv;
using testsupport::ProgramResult;

// Big enough that a run takes a while (hundreds of records, keys met many times, so that most
// records are merges, and long DDA files, so that most of a run's time is spent writing them),
// small enough for a hundred runs.
constexpr SampleShape kKillShape{.clients = 80, .orders = 320, .updates = 160, .copies = 8};
// Small enough to fail every one of its file operations in turn, yet with every kind of step:
// new files, merges, a memo, deleted records, keys without a file in data mode.
constexpr SampleShape kSweepShape{.clients = 6, .orders = 6, .updates = 8};

// The uninterrupted sequence over a sample.
struct Reference {
  Tree initial;                    // the sample
  Tree after_common;               // after `convert 2`
  Tree final;                      // after `convert` too
  std::size_t common_console = 0;  // console bytes of each run
  std::size_t data_console = 0;
  DdaFileStates states;       // every whole state of every DDA file
  int common_operations = 0;  // counted file operations of `convert 2`
  int operations = 0;         // of the whole sequence
};

// Runs the sequence twice: the real binary, for the reference trees; and in this process, for the
// states the DDA files pass through and the count of file operations. Both must agree.
void MakeReference(const SampleShape& shape, Reference* ref) {
  ref->initial = SampleFiles(shape);
  testsupport::TempDir dir;
  WriteDataDir(dir.path(), ref->initial);
  const ProgramResult common = testsupport::RunProgram(CONVERT_BINARY, {"2"}, dir.path());
  ASSERT_EQ(common.exit_code, 0) << common.std_err;
  ref->after_common = ReadTree(dir.path());
  const ProgramResult data = testsupport::RunProgram(CONVERT_BINARY, {}, dir.path());
  ASSERT_EQ(data.exit_code, 0) << data.std_err;
  ref->final = ReadTree(dir.path());
  ref->common_console = common.std_err.size();
  ref->data_console = data.std_err.size();
  // The sample must exercise what the stops are to catch.
  ASSERT_NE(common.std_err.find("Updating"), std::string::npos);
  ASSERT_NE(data.std_err.find("Updating"), std::string::npos);
  ASSERT_NE(ref->final, ref->after_common);

  testsupport::TempDir own;
  WriteDataDir(own.path(), ref->initial);
  testsupport::ScopedCurrentDirectory in_dir(own.path());
  PosixStack stack(&ref->states);
  FaultEnv counter(stack.env());
  QuietConsoleEnv quiet(counter);
  constexpr std::string_view kCommonMode[] = {"2"};
  ASSERT_EQ(RunConvert(quiet, kCommonMode), 0);
  ref->common_operations = counter.Operations();
  EXPECT_EQ(ReadTree(own.path()), ref->after_common);
  ref->states.AddAll(ref->after_common);
  ASSERT_EQ(RunConvert(quiet, {}), 0);
  ref->operations = counter.Operations();
  EXPECT_EQ(ReadTree(own.path()), ref->final);
  ref->states.AddAll(ref->final);
  for (const auto& [name, bytes] : ref->final) {
    if (IsDdaFileName(name)) {
      EXPECT_EQ(DdaFileFault(bytes), "") << name;
    }
  }
}

// The real convert, its console on a pipe and its DDA subdirectory watched, so that a test can
// stop it after some console output and some changes to DDA files.
class ConvertProcess {
 public:
  ConvertProcess(const std::string& dir, const std::vector<std::string>& args) {
    dda_directory_ = dir + "/" + kDdaDirectory;
    watch_ = inotify_init1(IN_CLOEXEC);
    if (watch_ < 0) return;
    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) return;
    std::vector<char*> argv = {const_cast<char*>(CONVERT_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(console[1], 2);
      close(console[0]);
      close(console[1]);
      // Standard output goes to the console's pipe too: it holds nothing but a fatal message.
      dup2(2, 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execv(CONVERT_BINARY, argv.data());
      _exit(127);
    }
    close(console[1]);
    console_ = console[0];
  }
  ~ConvertProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Finish();
    }
    if (console_ >= 0) close(console_);
    if (watch_ >= 0) close(watch_);
  }
  ConvertProcess(const ConvertProcess&) = delete;
  ConvertProcess& operator=(const ConvertProcess&) = delete;

  bool started() const { return pid_ > 0 && console_ >= 0; }

  // Reads the console until `bytes` have come; false when it ended first.
  bool AwaitConsole(std::size_t bytes) {
    while (output_.size() < bytes) {
      if (!ReadSome()) return false;
    }
    return true;
  }

  // Then waits for `count` more changes in the DDA subdirectory (a file made, written or renamed
  // onto; writes in a row may count as one), or the end of the run.
  void AwaitDdaChanges(int count) {
    constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_MOVED_TO;
    if (count == 0 || inotify_add_watch(watch_, dda_directory_.c_str(), kChanges) < 0) return;
    pollfd fds[2] = {{watch_, POLLIN, 0}, {console_, POLLIN, 0}};
    alignas(inotify_event) char events[4096];
    while (count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !ReadSome()) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = read(watch_, events, sizeof events);
      for (ssize_t at = 0; at < n; --count) {
        at += static_cast<ssize_t>(sizeof(inotify_event) +
                                   reinterpret_cast<inotify_event*>(events + at)->len);
      }
    }
  }

  // Sends `sig` unless the process has been reaped, when its number may be another's.
  void Signal(int sig) {
    if (!reaped_) kill(pid_, sig);
  }

  // Stops the process and waits until it has stopped; false when it had ended.
  bool Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) return true;
    Reaped(status);
    return false;
  }

  // Reads the console to its end and waits for the process.
  ProgramResult Finish() {
    while (ReadSome()) {
    }
    if (!reaped_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      Reaped(status);
    }
    result_.std_err = output_;
    return result_;
  }

 private:
  bool ReadSome() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(console_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || errno != EINTR) return false;
    }
  }
  void Reaped(int status) {
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }

  std::string dda_directory_;
  pid_t pid_ = -1;
  int console_ = -1;
  int watch_ = -1;
  bool reaped_ = false;
  std::string output_;
  ProgramResult result_;
};

enum class StopBy { kKill, kInspectThenKill, kBreak };

struct StopCounts {
  int tried = 0;      // runs stopped
  int finished = 0;   // runs that had ended before the signal came
  int mid_file = 0;   // stops that caught a merge or a new file half-written
  int inspected = 0;  // stops inspected while the process was stopped
};

unsigned Seed() {
  const char* given = std::getenv("KILL_TEST_SEED");
  return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                          : std::random_device()();
}

bool CaughtMidFile(const Tree& now, const DdaFileStates& states) {
  for (const auto& [name, bytes] : now) {
    if (IsTemporaryName(name) || (IsDdaFileName(name) && !states.Holds(name, bytes))) return true;
  }
  return false;
}

// Stops the real binary `runs` times at moments drawn from `random`, each time in a fresh
// directory, checks what the stop left, re-runs the sequence and compares with the reference.
void StopAndRerun(const Reference& ref, StopBy how, int runs, std::mt19937& random,
                  StopCounts* counts) {
  testsupport::TempDir dir;
  for (int run = 0; run < runs; ++run) {
    const bool common_mode = random() % 2 == 0;
    const std::size_t console = common_mode ? ref.common_console : ref.data_console;
    // From the banner on, when the break key is being watched.
    const std::size_t at = 1 + random() % (console - 1);
    // Then up to a record's worth of changes to DDA files, so that the stop falls anywhere in the
    // file work as well as between records.
    const int changes = static_cast<int>(random() % 24);
    SCOPED_TRACE("run " + std::to_string(run) + (common_mode ? ", convert 2" : ", convert") +
                 ", stopped after " + std::to_string(at) + " console bytes and " +
                 std::to_string(changes) + " changes of DDA files");
    ClearDir(dir.path());
    WriteDataDir(dir.path(), common_mode ? ref.initial : ref.after_common);
    const Tree before = ReadTree(dir.path());
    const StopKind kind = how == StopBy::kBreak ? StopKind::kBreak : StopKind::kCut;

    ConvertProcess process(
        dir.path(), common_mode ? std::vector<std::string>{"2"} : std::vector<std::string>{});
    ASSERT_TRUE(process.started());
    process.AwaitConsole(at);
    process.AwaitDdaChanges(changes);
    if (how == StopBy::kBreak) {
      process.Signal(SIGINT);
    } else {
      if (how == StopBy::kInspectThenKill && process.Stop()) {
        ++counts->inspected;
        EXPECT_EQ(StopFault(before, ReadTree(dir.path()), ref.states, common_mode, kind), "")
            << "while stopped";
      }
      process.Signal(SIGKILL);
    }
    const ProgramResult stopped = process.Finish();
    ++counts->tried;
    if (stopped.exit_code == 0) {
      ++counts->finished;
    } else if (how == StopBy::kBreak) {
      EXPECT_EQ(stopped.exit_code, 255) << stopped.std_err;
      // "^C" on a line of its own, as the last output.
      const std::size_t caret = stopped.std_err.size() - 3;
      EXPECT_TRUE(stopped.std_err.ends_with("^C\n") &&
                  (caret == 0 || stopped.std_err[caret - 1] == '\n'))
          << stopped.std_err;
    } else {
      EXPECT_EQ(stopped.signal, SIGKILL);
    }
    EXPECT_EQ(stopped.std_err.find("Runtime error"), std::string::npos) << stopped.std_err;
    const Tree now = ReadTree(dir.path());
    EXPECT_EQ(StopFault(before, now, ref.states, common_mode, kind), "");
    if (CaughtMidFile(now, ref.states)) ++counts->mid_file;

    const ProgramResult common = testsupport::RunProgram(CONVERT_BINARY, {"2"}, dir.path());
    const ProgramResult data = testsupport::RunProgram(CONVERT_BINARY, {}, dir.path());
    EXPECT_EQ(common.exit_code, 0) << common.std_out;
    EXPECT_EQ(data.exit_code, 0) << data.std_out;
    EXPECT_EQ(TreeDifference(ref.final, ReadTree(dir.path()), false), "");
    if (::testing::Test::HasFailure()) return;
  }
}

// Stops the binary `runs` times `how` over the kill sample and prints the figures, `what` naming
// the stop.
StopCounts StopRuns(StopBy how, int runs, const char* what) {
  StopCounts counts;
  Reference ref;
  MakeReference(kKillShape, &ref);
  if (::testing::Test::HasFatalFailure()) return counts;
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  StopAndRerun(ref, how, runs, random, &counts);
  std::printf(
      "%s: %d stops tried (seed %u; KILL_TEST_SEED repeats it), %d inspected while stopped, "
      "%d caught a DDA file being written, %d runs had ended first; all survived: %s\n",
      what, counts.tried, seed, counts.inspected, counts.mid_file, counts.finished,
      ::testing::Test::HasFailure() ? "no" : "yes");
  return counts;
}

TEST(StopInvariant, KilledAtRandomMomentsTheRerunGivesTheReference) {
  const StopCounts counts = StopRuns(StopBy::kKill, 50, "SIGKILL");
  // Kills that all came before or after the file work would prove nothing.
  EXPECT_GT(counts.mid_file, 0);
}

TEST(StopInvariant, StoppedAtRandomMomentsNoDdaFileIsMissingOrPartial) {
  const StopCounts counts = StopRuns(StopBy::kInspectThenKill, 20, "SIGSTOP, then SIGKILL");
  EXPECT_EQ(counts.inspected + counts.finished, 20);
}

TEST(StopInvariant, BreakKeyAtRandomMomentsEndsWith255AndLosesNothing) {
  const StopCounts counts = StopRuns(StopBy::kBreak, 20, "SIGINT");
  EXPECT_LT(counts.finished, counts.tried);
}

// A power cut keeps everything the run had done up to it (kPowerCut, kSilentPowerCut), or only
// what a sync had made durable (kForgettingPowerCut): the two ends of what a disk may keep.
enum class FaultMode { kTransient, kPersistent, kPowerCut, kSilentPowerCut, kForgettingPowerCut };

constexpr IoError kErrors[] = {
    IoError::kReadFault, IoError::kWriteFault,   IoError::kDiskFull,         IoError::kAccessDenied,
    IoError::kNotFound,  IoError::kPathNotFound, IoError::kTooManyOpenFiles, IoError::kOther};
#if defined(__SANITIZE_ADDRESS__)
// A sanitized run costs ten times as much: there every operation gets two or three of the five
// modes in turn, the even modes at the odd operations, the odd modes at the even ones.
constexpr int kSweepStride = 2;
#else
constexpr int kSweepStride = 1;
#endif

// What the child gives when its run met no fault at all: the operation was never reached.
constexpr int kNothingInjected = 99;

// An exit code and standard output that the program may end with after a fault.
std::string EndFault(const ProgramResult& result, FaultMode mode) {
  const int code = result.exit_code;
  if (mode == FaultMode::kPowerCut || mode == FaultMode::kForgettingPowerCut) {
    return code == FaultEnv::kPowerCutExitCode ? "" : "exit code " + std::to_string(code);
  }
  const bool fatal = code == 2 || code == 3 || code == 4 || code == 5 || code == 100 || code == 101;
  if (code != 0 && !fatal) return "exit code " + std::to_string(code);
  return OutputFault(code, result.std_out);
}

// Runs the sequence in a child over `dir`, fresh from the sample, with a FaultEnv set to fail or
// cut operation k in `mode`; then checks what the faulted run left, re-runs the sequence and
// compares with the reference. `run` runs the sequence over the FaultEnv. Gives what was wrong,
// empty when nothing.
std::string FaultAndRerun(const Reference& ref, const std::string& dir, FaultMode mode, int k,
                          const std::function<int(platform::Env&)>& run) {
  ClearDir(dir);
  WriteDataDir(dir, ref.initial);
  const IoError error = kErrors[static_cast<std::size_t>(k) % std::size(kErrors)];
  const bool forgetting = mode == FaultMode::kForgettingPowerCut;
  const bool cut = mode == FaultMode::kPowerCut || mode == FaultMode::kSilentPowerCut || forgetting;
  const ProgramResult faulted = RunInChild(dir, [&] {
    PosixStack stack;
    // Noting what is durable reads the whole directory at every sync: only where it counts.
    std::optional<DurableOnlyEnv> durable;
    if (forgetting) durable.emplace(stack.env());
    FaultEnv faults(durable ? static_cast<platform::Env&>(*durable) : stack.env());
    switch (mode) {
      case FaultMode::kTransient:
        faults.FailAt(k, error, /*persistent=*/false);
        break;
      case FaultMode::kPersistent:
        faults.FailAt(k, error, /*persistent=*/true);
        break;
      case FaultMode::kPowerCut:
      case FaultMode::kForgettingPowerCut:
        faults.PowerCutAt(k);
        break;
      case FaultMode::kSilentPowerCut:
        faults.PowerCutSilently(k);
        break;
    }
    const int code = run(faults);
    return faults.Injected() > 0 ? code : kNothingInjected;
  });
  std::string faults = EndFault(faulted, mode);

  const Tree now = ReadTree(dir);
  const bool in_common_run = k <= ref.common_operations;
  if (cut) {
    faults += StopFault(in_common_run ? ref.initial : ref.after_common, now, ref.states,
                        in_common_run, StopKind::kCut);
  } else {
    faults += ConsistencyFault(now);
    for (const auto& entry : in_common_run ? Tree() : ref.after_common) {
      if (IsDdaFileName(entry.first) && now.count(entry.first) == 0) {
        faults += "lost " + entry.first + "\n";
      }
    }
  }

  const ProgramResult rerun = RunInChild(dir, [] { return RunSequence(PosixStack().env()); });
  if (rerun.exit_code != 0) faults += "the re-run ended with " + std::to_string(rerun.exit_code);
  return faults + TreeDifference(ref.final, ReadTree(dir), !cut);
}

TEST(StopInvariant, FaultAtEveryFileOperationTheRerunGivesTheReference) {
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(MakeReference(kSweepShape, &ref));
  testsupport::TempDir dir;
  struct Tally {
    const char* name;
    FaultMode mode;
    int tried = 0;
    int survived = 0;
  };
  Tally tallies[] = {
      {"transient fault", FaultMode::kTransient},
      {"persistent fault", FaultMode::kPersistent},
      {"power cut", FaultMode::kPowerCut},
      {"silent power cut", FaultMode::kSilentPowerCut},
      {"power cut that forgets what was not synced", FaultMode::kForgettingPowerCut}};
  for (std::size_t m = 0; m < std::size(tallies); ++m) {
    Tally& tally = tallies[m];
    for (int k = 1 + static_cast<int>(m) % kSweepStride; k <= ref.operations; k += kSweepStride) {
      ++tally.tried;
      const std::string faults = FaultAndRerun(ref, dir.path(), tally.mode, k,
                                               [](platform::Env& env) { return RunSequence(env); });
      EXPECT_EQ(faults, "") << tally.name << " at operation " << k << " of " << ref.operations;
      if (!faults.empty()) break;
      ++tally.survived;
    }
    std::printf("%s at %d of the %d file operations (%d of them in convert 2): %d survived\n",
                tally.name, tally.tried, ref.operations, ref.common_operations, tally.survived);
  }
}

// Success is durable: a power cut right after a run ended well, which keeps only what was synced,
// loses nothing of either run.
TEST(StopInvariant, APowerCutRightAfterTheEndLosesNothing) {
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(MakeReference(kSweepShape, &ref));
  testsupport::TempDir dir;
  WriteDataDir(dir.path(), ref.initial);
  for (const bool common_mode : {true, false}) {
    SCOPED_TRACE(common_mode ? "convert 2" : "convert");
    const ProgramResult run = RunInChild(dir.path(), [common_mode] {
      PosixStack stack;
      DurableOnlyEnv durable(stack.env());
      constexpr std::string_view kCommonMode[] = {"2"};
      const int code = common_mode ? RunConvert(durable, kCommonMode) : RunConvert(durable, {});
      durable.Forget();
      return code;
    });
    EXPECT_EQ(run.exit_code, 0) << run.std_out;
    EXPECT_EQ(
        TreeDifference(common_mode ? ref.after_common : ref.final, ReadTree(dir.path()), false),
        "");
  }
}

// A replace that erases the old file before it puts the new one in its place, as a careless
// implementation would do it, renaming or swapping.
class EraseThenRenameEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::IoStatus Rename(std::string_view from, std::string_view to) override {
    (void)target().Remove(to);
    return target().Rename(from, to);
  }
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override {
    return Rename(first, second);
  }
};

// The sweep's checks are not too weak to see a DDA file go missing.
TEST(StopInvariant, PowerCutSweepCatchesAReplaceThatErasesFirst) {
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(MakeReference(kSweepShape, &ref));
  testsupport::TempDir dir;
  int caught = 0;
  for (int k = ref.common_operations + 1; k <= ref.operations && caught == 0; ++k) {
    const std::string faults =
        FaultAndRerun(ref, dir.path(), FaultMode::kPowerCut, k, [](platform::Env& env) {
          EraseThenRenameEnv careless(env);
          return RunSequence(careless);
        });
    if (faults.find("missing DDA/") != std::string::npos) ++caught;
  }
  EXPECT_EQ(caught, 1);
}

}  // namespace
}  // namespace e2e
