// Every failure convert meets gives the message, status and exit code that belong to it, and no
// other harm. Each row of the tables below injects one fault through the platform seam (a file
// that cannot be opened, created, renamed or erased, a read or write error, a full disk, a memory
// budget that runs out) into a run over a FakeEnv in a child process, and says what must follow.
// After every row the DDA table names only whole files, and a plain re-run of the sequence gives
// the files of a run that met no fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/driver/conversion_run.h"
#include "convert/state/form_scope.h"
#include "platform/env.h"
#include "platform/memory_budget.h"
#include "platform/whole_file_io.h"
#include "storage/name_resolving_env.h"
#include "storage/write_back_env.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/fake_env.h"
#include "testing/fault_env.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tests/e2e/stop_fixture.h"
#include "tools/sample_data.h"

namespace e2e {
namespace {

using platform::IoError;
using testsupport::FakeEnv;
using testsupport::FaultEnv;
using Kind = FakeEnv::OpKind;

// Two forms of four records each in common mode, one of ten in data mode: new DDA files, merges
// (the file of C0001 twice in data mode), memo texts, a deleted record, keys without a DDA file.
constexpr SampleShape kTableShape{.clients = 4, .orders = 4, .updates = 10};

// The end of one run over a FakeEnv.
struct Outcome {
  int exit_code = -1;
  std::string console;
  std::string std_out;
  Tree files;
};

// The write-back budgets the runs are made with: every change written through at once, so that
// each operation of a record meets its fault at that record; the default, which holds the files of
// these samples whole until the end; and one so small that files are written back along the way.
constexpr char kThrough[] = "0";
constexpr char kHeld[] = "";  // the default
constexpr char kEvicting[] = "64";

// The Env stack of convert over a FakeEnv, with a FaultEnv right above the fake so that the
// fake's record of operations numbers them as the FaultEnv counts them.
struct FakeStack {
  FakeStack(const Tree& files, std::string_view budget) {
    PutDataDir(fake, files);
    if (!budget.empty()) fake.SetVariable(convert::kWriteBackVariable, budget);
  }

  FakeEnv fake;
  FaultEnv faults{fake};
  storage::NameResolvingEnv names{faults};
};

Outcome OutcomeOf(int exit_code, const FakeEnv& fake) {
  return {exit_code, fake.ConsoleText(), fake.StandardOutput(), TreeOf(fake)};
}

// Writes an outcome into the current directory, for the parent of a child run.
void Dump(const Outcome& outcome) {
  WriteDataDir("files", outcome.files);
  std::ofstream("console", std::ios::binary) << outcome.console;
  std::ofstream("stdout", std::ios::binary) << outcome.std_out;
}

// The top of a child's stack: the program's Exit dumps what the run left before the child ends.
class DumpingExitEnv : public platform::EnvWrapper {
 public:
  DumpingExitEnv(platform::Env& target, const FakeEnv& fake) : EnvWrapper(target), fake_(fake) {}
  [[noreturn]] void Exit(int code) override {
    Dump(OutcomeOf(code, fake_));
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  const FakeEnv& fake_;
};

// Runs convert with `args` over `files` in a child process, after `setup` has set the FaultEnv;
// the forms get `memory_bytes` each.
Outcome RunFaked(const Tree& files, std::span<const std::string_view> args,
                 const std::function<void(FaultEnv&)>& setup,
                 std::size_t memory_bytes = platform::MemoryBudget::kDefaultBytes,
                 std::string_view budget = kThrough) {
  testsupport::TempDir scratch;
  const testsupport::ProgramResult child = RunInChild(scratch.path(), [&] {
    FakeStack stack(files, budget);
    setup(stack.faults);
    DumpingExitEnv top(stack.names, stack.fake);
    const int code = RunConvert(top, args, memory_bytes);
    Dump(OutcomeOf(code, stack.fake));
    return code;
  });
  Outcome outcome;
  outcome.exit_code = child.exit_code;
  const Tree dumped = ReadTree(scratch.path());
  for (const auto& [name, bytes] : dumped) {
    if (name.starts_with("files/")) outcome.files[name.substr(6)] = bytes;
  }
  outcome.console = dumped.count("console") != 0 ? dumped.at("console") : "";
  outcome.std_out = dumped.count("stdout") != 0 ? dumped.at("stdout") : "";
  return outcome;
}

// The same run in this process, with no fault: for the starting points and the references.
Outcome RunClean(const Tree& files, std::span<const std::string_view> args,
                 std::string_view budget = kThrough) {
  FakeStack stack(files, budget);
  const int code = RunConvert(stack.names, args);
  return OutcomeOf(code, stack.fake);
}

// The kinds of the fake's record that the FaultEnv counts, each with its kind there.
constexpr std::pair<Kind, FaultEnv::OpKind> kCountedKinds[] = {
    {Kind::kOpenForReading, FaultEnv::OpKind::kOpenForReading},
    {Kind::kCreate, FaultEnv::OpKind::kCreate},
    {Kind::kOpenForAppending, FaultEnv::OpKind::kOpenForAppending},
    {Kind::kOpenForWriting, FaultEnv::OpKind::kOpenForWriting},
    {Kind::kTruncate, FaultEnv::OpKind::kTruncate},
    {Kind::kRemove, FaultEnv::OpKind::kRemove},
    {Kind::kRename, FaultEnv::OpKind::kRename},
    {Kind::kExchange, FaultEnv::OpKind::kExchange},
    {Kind::kSyncFileSystem, FaultEnv::OpKind::kSyncFileSystem},
    {Kind::kLockDirectory, FaultEnv::OpKind::kLockDirectory},
    {Kind::kReadAt, FaultEnv::OpKind::kReadAt},
    {Kind::kAppend, FaultEnv::OpKind::kAppend},
    {Kind::kClose, FaultEnv::OpKind::kClose},
};

std::optional<FaultEnv::OpKind> CountedAs(Kind kind) {
  for (const auto& [fake, fault] : kCountedKinds) {
    if (fake == kind) return fault;
  }
  return std::nullopt;
}

constexpr std::string_view kCommonMode[] = {"2"};

std::span<const std::string_view> ArgsFor(bool common_mode) {
  return common_mode ? std::span<const std::string_view>(kCommonMode)
                     : std::span<const std::string_view>();
}

// The number the FaultEnv gives the `nth` operation of `kind` on the file `file` (its name on
// disk) in a run that meets no fault, counted over all operations and over those of its kind.
struct OperationNumber {
  int overall = 0;
  int of_kind = 0;
};

OperationNumber FindOperation(const Tree& files, std::span<const std::string_view> args, Kind kind,
                              std::string_view file, int nth, std::string_view budget) {
  FakeStack stack(files, budget);
  (void)RunConvert(stack.names, args);
  OperationNumber number;
  int found = 0;
  for (const FakeEnv::Operation& op : stack.fake.Operations()) {
    if (!CountedAs(op.kind)) continue;
    ++number.overall;
    if (op.kind != kind) continue;
    ++number.of_kind;
    if (op.name == file && ++found == nth) return number;
  }
  return {};
}

// The files that a clean sequence leaves.
Tree Sequence(const Tree& files) { return RunClean(RunClean(files, kCommonMode).files, {}).files; }

// What is wrong with a plain re-run of the sequence over `now`: it must end well and give the
// files of a clean sequence.
std::string RerunFault(const Tree& now, const Tree& final_reference) {
  const Outcome common = RunClean(now, kCommonMode);
  const Outcome data = RunClean(common.files, {});
  std::string faults;
  if (common.exit_code != 0 || data.exit_code != 0) faults += "the re-run did not end with 0\n";
  return faults + TreeDifference(final_reference, data.files, true);
}

// What must follow a fault.
struct Expected {
  int exit_code;  // the standard output must go with it (OutputFault)
  std::vector<std::string> console_has;
  std::vector<std::string> console_lacks;
  std::vector<FileIs> files;
};

// Checks an outcome against what must follow, and that its DDA table names only whole files.
void ExpectOutcome(const Outcome& outcome, const Expected& expected, const Tree& before,
                   const Tree& clean) {
  EXPECT_EQ(outcome.exit_code, expected.exit_code) << outcome.console;
  EXPECT_EQ(OutputFault(outcome.exit_code, outcome.std_out), "");
  for (const std::string& line : expected.console_has) {
    EXPECT_TRUE(HasLine(outcome.console, line)) << line << "\n" << outcome.console;
  }
  for (const std::string& line : expected.console_lacks) {
    EXPECT_FALSE(HasLine(outcome.console, line)) << line << "\n" << outcome.console;
  }
  for (const FileIs& file : expected.files) {
    EXPECT_EQ(FileFault(file, before, clean, outcome.files), "") << outcome.console;
  }
  EXPECT_EQ(ConsistencyFault(outcome.files), "");
}

// Which run is faulted, and on what.
enum class FaultedRun {
  kCommonOnSample,     // `convert 2` on the sample
  kDataOnConverted,    // `convert` on the sample after a clean `convert 2`
  kCommonOnConverted,  // `convert 2` again on that
};

// The operation that fails: the nth of `kind` on the file `file` (its name on disk); with
// kConsoleWrite, every console write.
struct Fault {
  Kind kind;
  const char* file;
  int nth;
  IoError error;
  bool from_then_on = false;  // every later operation of that kind fails too
};

struct FaultRow {
  const char* fault;  // what fails, and where
  FaultedRun run;
  Fault where;
  Expected expected;
  Tree changes = {};  // files of the start replaced for this row
};

// Runs each row over `sample` (or `converted`, the sample after a clean `convert 2`) with the
// write-back `budget`, checks what must follow and that a plain re-run gives the files of a clean
// sequence; gives the count of rows that passed.
int RunFaultRows(std::span<const FaultRow> rows, const Tree& sample, const Tree& converted,
                 std::string_view budget) {
  int survived = 0;
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.fault);
    Tree before = row.run == FaultedRun::kCommonOnSample ? sample : converted;
    for (const auto& [name, bytes] : row.changes) before[name] = bytes;
    const std::span<const std::string_view> args = ArgsFor(row.run != FaultedRun::kDataOnConverted);
    const Fault& fault = row.where;
    const Outcome clean = RunClean(before, args, budget);
    OperationNumber number;
    if (fault.kind != Kind::kConsoleWrite) {
      number = FindOperation(before, args, fault.kind, fault.file, fault.nth, budget);
      EXPECT_GT(number.overall, 0) << "no such operation in a clean run";
      if (number.overall == 0) continue;
    }
    const Outcome outcome = RunFaked(
        before, args,
        [&](FaultEnv& faults) {
          if (fault.kind == Kind::kConsoleWrite) {
            static_cast<FakeEnv&>(faults.target()).SetConsoleError(fault.error);
          } else if (fault.from_then_on) {
            faults.FailKind(*CountedAs(fault.kind), number.of_kind, fault.error, true);
          } else {
            faults.FailAt(number.overall, fault.error, false);
          }
        },
        platform::MemoryBudget::kDefaultBytes, budget);

    const int failures = FailureCount();
    ExpectOutcome(outcome, row.expected, before, clean.files);
    Tree sample_as_changed = sample;
    for (const auto& [name, bytes] : row.changes) sample_as_changed[name] = bytes;
    EXPECT_EQ(RerunFault(outcome.files, Sequence(sample_as_changed)), "");
    if (FailureCount() == failures) ++survived;
  }
  return survived;
}

TEST(ConvertFaults, EachInjectedFaultGivesItsMessageStatusAndExitCodeAndNoOtherHarm) {
  const Tree sample = SampleFiles(kTableShape);
  const Tree converted = RunClean(sample, kCommonMode).files;
  // A forms list longer than one read: its second part is read while a line is read.
  const std::string long_list = std::string(70000, '*') + "\r\n" + sample.at("Common.lst");
  using enum FileIs::Kind;
  using enum FaultedRun;
  constexpr IoError kDenied = IoError::kAccessDenied;
  constexpr IoError kRead = IoError::kReadFault;
  constexpr IoError kWrite = IoError::kWriteFault;
  constexpr IoError kFull = IoError::kDiskFull;
  // The DDA table after the first new file.
  const std::string kFirstEntry = "C0001" + std::string(35, ' ') + "DDA\\00010000.DDA\r\n";
  const FaultRow rows[] = {
      // The data directory.
      {"another run holds the data directory",
       kCommonOnConverted,
       {Kind::kLockDirectory, "", 1, IoError::kInUse},
       {convert::kDirectoryInUseExitCode,
        {"*** Data directory in use by another conversion ***"},
        {"Converting Common Data Files"},
        {{"DDA.lst", kAsBefore}, {"SL.CNT", kAsBefore}, {"DDA/00010000.DDA", kAsBefore}}}},
      {"the data directory cannot be held",
       kDataOnConverted,
       {Kind::kLockDirectory, "", 1, IoError::kOther},
       {100,
        {},
        {"Converting Data Files", "*** Data directory in use by another conversion ***"},
        {{"DDA.lst", kAsBefore}, {"DDA/00010000.DDA", kAsBefore}}}},
      // The forms list, the data tables and the translation table.
      {"the forms list cannot be opened",
       kCommonOnSample,
       {Kind::kOpenForReading, "Common.lst", 1, kDenied},
       {0,
        {"*** File (Common.lst) not found ***"},
        {"*** Processing file CLIENTS.DBF ***"},
        {{"DDA.lst", kAbsent}, {"SL.CNT", kAbsent}}}},
      {"the forms list fails at its end test",
       kCommonOnSample,
       {Kind::kReadAt, "Common.lst", 1, kRead},
       {100, {}, {"*** Processing file CLIENTS.DBF ***"}, {{"DDA.lst", kAbsent}}}},
      {"a forms-list line cannot be read",
       kCommonOnSample,
       {Kind::kReadAt, "Common.lst", 2, kRead},
       {0,
        {"*** Forms list file error ***"},
        {"*** Processing file CLIENTS.DBF ***"},
        {{"DDA.lst", kAbsent}}},
       {{"Common.lst", long_list}}},
      {"the table cannot be opened when probed for data",
       kCommonOnSample,
       {Kind::kOpenForReading, "CLIENTS.DBF", 1, kDenied},
       {0,
        {"*** Processing file ORDERS.DBF ***"},
        {"*** Processing file CLIENTS.DBF ***"},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}, {"DDA/00010004.DDA", kAbsent}}}},
      {"the table cannot be opened for its header",
       kCommonOnSample,
       {Kind::kOpenForReading, "CLIENTS.DBF", 2, kDenied},
       {0,
        {"CLIENTS.DBF File not found."},
        {"*** Processing file CLIENTS.DBF ***", "*** Processing file ORDERS.DBF ***"},
        {{"DDA.lst", kAbsent}, {"DDA/00010000.DDA", kAbsent}}}},
      {"the table's first block cannot be read for its header",
       kCommonOnSample,
       {Kind::kReadAt, "CLIENTS.DBF", 1, kRead},
       {0,
        {},
        {"*** Processing file CLIENTS.DBF ***", "*** Processing file ORDERS.DBF ***"},
        {{"DDA.lst", kAbsent}}}},
      {"the table cannot be opened for its records",
       kCommonOnSample,
       {Kind::kOpenForReading, "CLIENTS.DBF", 3, kDenied},
       {0,
        {"*** Processing file CLIENTS.DBF ***", "*** Processing file ORDERS.DBF ***"},
        {"Record:1      Updating DDA\\00010004.DDA..."},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}, {"DDA/00010004.DDA", kAbsent}}}},
      {"the table's first block cannot be read for its field layout",
       kCommonOnSample,
       {Kind::kReadAt, "CLIENTS.DBF", 2, kRead},
       {0,
        {"*** Processing file CLIENTS.DBF ***", "*** Processing file ORDERS.DBF ***"},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}, {"DDA/00010004.DDA", kAbsent}}}},
      {"a record cannot be read",
       kCommonOnSample,
       {Kind::kReadAt, "CLIENTS.DBF", 3, kRead},
       {0,
        {"Record:2      Updating DDA\\00010000.DDA..."},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}, {"DDA/00010004.DDA", kAbsent}}}},
      {"the memo file cannot be opened",
       kCommonOnSample,
       {Kind::kOpenForReading, "CLIENTS.DBT", 1, kDenied},
       {0,
        {"File CLIENTS.DBT missing ", "Record:2      Updating DDA\\00010000.DDA..."},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}}}},
      {"a memo block cannot be read",
       kCommonOnSample,
       {Kind::kReadAt, "CLIENTS.DBT", 1, kRead},
       {0,
        {"Record:2      Updating DDA\\00010000.DDA..."},
        {"File CLIENTS.DBT missing "},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}}}},
      {"the translation table cannot be opened",
       kCommonOnSample,
       {Kind::kOpenForReading, "common.tbl", 1, kDenied},
       {0,
        {"*** Table (Common.tbl) file not found ***"},
        {},
        {{"DDA/00010000.DDA", kBytes, "C0001\r\n"}, {"DDA/00010004.DDA", kAsClean}}}},
      {"the translation table cannot be read",
       kCommonOnSample,
       {Kind::kReadAt, "common.tbl", 1, kRead},
       {0,
        {" Error reading translation table"},
        {},
        {{"DDA/00010000.DDA", kBytes, "C0001\r\n"}, {"DDA/00010004.DDA", kAsClean}}}},
      // The DDA table and the serial counter.
      {"the DDA table can neither be opened nor created",
       kCommonOnSample,
       {Kind::kCreate, "DDA.lst", 1, kDenied},
       {0,
        {"Error creating table: DDA.LST"},
        {},
        {{"DDA.lst", kAsClean}, {"DDA/00010000.DDA", kAsClean}, {"SL.CNT", kAsClean}}}},
      {"the DDA table cannot be opened in data mode",
       kDataOnConverted,
       {Kind::kOpenForReading, "DDA.lst", 1, kDenied},
       {0,
        {"Error creating table: DDA.LST"},
        {"Record:1      Updating DDA\\00010000.DDA..."},
        {{"DDA.lst", kAsBefore}, {"DDA/00010000.DDA", kAsClean}}}},
      {"the DDA table cannot be read",
       kDataOnConverted,
       {Kind::kReadAt, "DDA.lst", 1, kRead},
       {100,
        {},
        {"Record:1      Updating DDA\\00010000.DDA..."},
        {{"DDA.lst", kAsBefore}, {"DDA/00010000.DDA", kAsBefore}}}},
      {"the DDA table cannot be appended to",
       kCommonOnSample,
       {Kind::kOpenForAppending, "DDA.lst", 2, kDenied},
       {0,
        {"Error updating table: DDA.LST"},
        {},
        {{"DDA/00010001.DDA", kUnnamed}, {"DDA/00010000.DDA", kAsClean}}}},
      {"the serial counter cannot be created",
       kCommonOnSample,
       {Kind::kCreate, "SL.CNT", 1, kDenied},
       {0,
        {"cannot update SL.CNT ", "Record:2      Updating DDA\\00010000.DDA..."},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}}}},
      {"the serial counter cannot be read",
       kCommonOnSample,
       {Kind::kReadAt, "SL.CNT", 1, kRead},
       {100,
        {},
        {"Record:2      Updating DDA\\00010001.DDA..."},
        {{"DDA/00010000.DDA", kKeyLine, "C0001"}, {"DDA/00010001.DDA", kAbsent}}}},
      // A counter that did not take its value would give a name again.
      {"the serial counter's first value is not written",
       kCommonOnSample,
       {Kind::kAppend, "SL.CNT", 1, kFull},
       {101,
        {},
        {"Record:1      Updating DDA\\00010000.DDA..."},
        {{"DDA/00010000.DDA", kAbsent}, {"DDA.lst", kBytes, ""}, {"SL.CNT", kBytes, ""}}}},
      {"the serial counter's second value is not written",
       kCommonOnSample,
       {Kind::kAppend, "SL.CNT", 2, kFull},
       {101,
        {"Record:1      Updating DDA\\00010000.DDA..."},
        {"Record:2      Updating DDA\\00010001.DDA..."},
        {{"DDA/00010000.DDA", kKeyLine, "C0001"},
         {"DDA/00010001.DDA", kAbsent},
         {"DDA.lst", kBytes, kFirstEntry}}}},
      // An entry that is not written whole is taken back: the table keeps whole lines.
      {"the DDA table's second entry is not written",
       kCommonOnSample,
       {Kind::kAppend, "DDA.lst", 2, kFull},
       {101,
        {"Record:2      Updating DDA\\00010001.DDA..."},
        {"Record:3      Updating DDA\\00010002.DDA..."},
        {{"DDA/00010001.DDA", kUnnamed}, {"DDA.lst", kBytes, kFirstEntry}}}},
      {"the DDA table cannot be closed after its second entry",
       kCommonOnSample,
       {Kind::kClose, "DDA.lst", 3, kFull},
       {101,
        {"Record:2      Updating DDA\\00010001.DDA..."},
        {"Record:3      Updating DDA\\00010002.DDA..."},
        {{"DDA/00010001.DDA", kUnnamed}, {"DDA.lst", kBytes, kFirstEntry}}}},
      {"erasing the DDA table fails",
       kCommonOnConverted,
       {Kind::kRemove, "DDA.LST", 1, kDenied},
       {0,
        {"Record:1      Updating DDA\\00010000.DDA..."},
        {"Record:1      Updating DDA\\00010005.DDA..."},
        {{"DDA.lst", kAsBefore}, {"SL.CNT", kAbsent}}}},
      {"erasing the serial counter fails",
       kCommonOnConverted,
       {Kind::kRemove, "SL.CNT", 1, kDenied},
       {0,
        {"Record:1      Updating DDA\\00010005.DDA..."},
        {},
        {{"DDA/00010005.DDA", kKeyLine, "C0001"}, {"DDA/00010000.DDA", kAsBefore}}}},
      // New DDA files.
      {"a new DDA file cannot be created",
       kCommonOnSample,
       {Kind::kCreate, "DDA/00010000.DDA", 1, kDenied},
       {0,
        {"***DDA\\00010000.DDA - Error ***", "Record:2      Updating DDA\\00010001.DDA..."},
        {},
        {{"DDA/00010000.DDA", kAbsent},
         {"DDA/00010001.DDA", kAsClean},
         {"DDA/00010004.DDA", kAsClean},
         {"SL.CNT", kAsClean}}}},
      {"a write to a new DDA file fails",
       kCommonOnSample,
       {Kind::kAppend, "DDA/00010000.DDA", 1, kWrite},
       {101, {}, {}, {{"DDA/00010000.DDA", kAbsent}, {"DDA.lst", kBytes, ""}}}},
      {"a new DDA file cannot be closed",
       kCommonOnSample,
       {Kind::kClose, "DDA/00010001.DDA", 1, kFull},
       {101, {}, {}, {{"DDA/00010001.DDA", kAbsent}, {"DDA/00010000.DDA", kAsClean}}}},
      {"the disk fills up while a new DDA file is written",
       kCommonOnSample,
       {Kind::kAppend, "DDA/00010001.DDA", 1, kFull, true},
       {101, {}, {}, {{"DDA/00010001.DDA", kAbsent}, {"DDA/00010000.DDA", kAsClean}}}},
      // Merges.
      {"the old DDA file cannot be opened",
       kDataOnConverted,
       {Kind::kOpenForReading, "DDA/00010002.DDA", 1, kDenied},
       {0,
        {"***DDA\\00010002.DDA - Error ***"},
        {},
        {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010000.DDA", kAsClean}}}},
      {"the temporary file cannot be created",
       kDataOnConverted,
       {Kind::kCreate, "DDA/00010002.DD$", 1, kDenied},
       {0,
        {"***DDA\\00010002.DD$ - Error ***"},
        {},
        {{"DDA/00010002.DDA", kAsBefore},
         {"DDA/00010002.DD$", kAbsent},
         {"DDA/00010003.DDA", kAsClean}}}},
      {"the old DDA file cannot be read",
       kDataOnConverted,
       {Kind::kReadAt, "DDA/00010002.DDA", 1, kRead},
       {100, {}, {}, {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010002.DD$", kAbsent}}}},
      {"a write to the temporary file fails",
       kDataOnConverted,
       {Kind::kAppend, "DDA/00010002.DD$", 1, kWrite},
       {101, {}, {}, {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010002.DD$", kAbsent}}}},
      {"the disk fills up while the temporary file is written",
       kDataOnConverted,
       {Kind::kAppend, "DDA/00010002.DD$", 1, kFull, true},
       {101, {}, {}, {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010002.DD$", kAbsent}}}},
      {"the temporary file cannot be closed",
       kDataOnConverted,
       {Kind::kClose, "DDA/00010002.DD$", 1, kFull},
       {101, {}, {}, {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010002.DD$", kAbsent}}}},
      {"the temporary file cannot be renamed",
       kDataOnConverted,
       {Kind::kRename, "DDA/00010002.DD$", 1, kDenied},
       {0,
        {"***DDA\\00010002.DDA - Error ***"},
        {},
        {{"DDA/00010002.DDA", kAsBefore},
         {"DDA/00010002.DD$", kAbsent},
         {"DDA/00010003.DDA", kAsClean}}}},
      // The next merge of the same key works on the old file and gives the same end.
      {"the temporary file cannot be renamed, then the key comes again",
       kDataOnConverted,
       {Kind::kRename, "DDA/00010000.DD$", 1, kDenied},
       {0,
        {"***DDA\\00010000.DDA - Error ***"},
        {},
        {{"DDA/00010000.DDA", kAsClean}, {"DDA/00010000.DD$", kAbsent}}}},
      // The console.
      {"the console cannot be written",
       kCommonOnSample,
       {Kind::kConsoleWrite, "", 1, kWrite},
       {101, {}, {}, {{"DDA.lst", kAbsent}}}},
  };
  std::printf("fault table: %zu faults injected, %d survived with the result they must give\n",
              std::size(rows), RunFaultRows(rows, sample, converted, kThrough));
}

// The data directory of the memory rows: "Common.lst" lists `forms` (section 1 each) of MEMO
// (a record with a memo text of 8000 characters, then one with a short one), WIDE (40 fields, a
// record that fills them all, then one of short values) and SMALL (one field, one record).
Tree MemoryFiles(const std::vector<std::string>& forms) {
  Tree tree;
  testsupport::DbtBuilder memo;
  const std::string long_text = std::to_string(memo.AddText(std::string(8000, 'm')));
  const std::string short_text = std::to_string(memo.AddText("short"));
  testsupport::DbfBuilder memo_table(testsupport::DbfBuilder::kWithMemo);
  memo_table.Field('C', "ID", 6).Field('M', "NOTE", 10);
  memo_table.Record({"C0001", long_text}).Record({"C0002", short_text});
  tree["MEMO.DBF"] = memo_table.Build();
  tree["MEMO.DBT"] = memo.Build();

  testsupport::DbfBuilder wide;
  wide.Field('C', "ID", 6);
  for (int i = 1; i < 40; ++i) wide.Field('C', "F" + std::to_string(i), 250);
  const std::string full(250, 'w');
  std::vector<std::string_view> full_values(40, full);
  full_values[0] = "C0004";
  wide.Record(full_values).Record({"C0005", "short"});
  tree["WIDE.DBF"] = wide.Build();

  testsupport::DbfBuilder small;
  small.Field('C', "ID", 6).Record({"C0003"});
  tree["SMALL.DBF"] = small.Build();

  std::vector<std::string> list;
  for (const std::string& form : forms) list.push_back(sample_data::CommonListLine(form, "1"));
  tree["Common.lst"] = sample_data::CrLfLines(list);
  tree["Common.tbl"] = sample_data::CrLfLines({sample_data::TranslationLine('1', "2", "1")});
  return tree;
}

// The smallest memory budget per form with which `passed` holds of a run, from 1 byte to 1 MiB
// (it must hold there); 0 when it does not hold at 1 MiB.
std::size_t SmallestBudget(const Tree& files, const std::function<bool(const Outcome&)>& passed) {
  const auto run = [&](std::size_t budget) {
    return RunFaked(
        files, kCommonMode, [](FaultEnv&) {}, budget);
  };
  std::size_t low = 0;  // fails
  std::size_t high = std::size_t{1} << 20;
  if (!passed(run(high))) return 0;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    (passed(run(middle)) ? high : low) = middle;
  }
  return high;
}

bool ConsoleHas(const Outcome& outcome, const std::string& line) {
  return HasLine(outcome.console, line);
}

// Whether the form of `table` handed record `record` (any record for 0) on to its DDA file.
bool HandedOn(const Outcome& outcome, const std::string& table, int record) {
  const std::string prefix = record == 0 ? "Record:" : "Record:" + std::to_string(record) + " ";
  for (const std::string& line : ProgressOf(outcome.console, table)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

struct MemoryRow {
  const char* shortage;  // the reserve test that fails
  std::vector<std::string> forms;
  // Whether a run got past that test; it does with more memory, not with less.
  std::function<bool(const Outcome&)> passed;
  Expected expected;  // one byte below the smallest budget that passes
};

TEST(ConvertMemory, EachReserveTestThatFailsGivesItsResult) {
  using enum FileIs::Kind;
  const std::vector<std::string> memo_then_small = {"MEMO.DBF", "SMALL.DBF"};
  const MemoryRow rows[] = {
      {"the block buffer",
       memo_then_small,
       [](const Outcome& outcome) { return outcome.exit_code != 203; },
       {203, {}, {"*** Processing file MEMO.DBF ***"}, {{"DDA.lst", kAbsent}}}},
      {"a line of the line store",
       memo_then_small,
       [](const Outcome& outcome) { return !ConsoleHas(outcome, "Not enough memory."); },
       {0,
        {"*** Processing file MEMO.DBF ***", "Not enough memory."},
        {"*** Processing file SMALL.DBF ***"},
        {{"DDA.lst", kAbsent}}}},
      // The form is refused, and the next one starts with the whole budget again.
      {"an entry of the field table",
       memo_then_small,
       [](const Outcome& outcome) { return HandedOn(outcome, "MEMO.DBF", 0); },
       {0,
        {"*** Processing file MEMO.DBF ***", "*** Processing file SMALL.DBF ***"},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0003"}, {"DDA/00010001.DDA", kAbsent}}}},
      {"the line that takes a long memo text",
       memo_then_small,
       [](const Outcome& outcome) { return HandedOn(outcome, "MEMO.DBF", 1); },
       {0,
        {"Record:2      Updating DDA\\00010000.DDA..."},
        {"File MEMO.DBT missing "},
        {{"DDA/00010000.DDA", kKeyLine, "C0002"}, {"DDA/00010001.DDA", kKeyLine, "C0003"}}}},
      {"a line that takes a long field value",
       {"WIDE.DBF", "SMALL.DBF"},
       [](const Outcome& outcome) { return HandedOn(outcome, "WIDE.DBF", 1); },
       {0,
        {"Record:2      Updating DDA\\00010000.DDA..."},
        {},
        {{"DDA/00010000.DDA", kKeyLine, "C0005"}, {"DDA/00010001.DDA", kKeyLine, "C0003"}}}},
  };
  int survived = 0;
  std::size_t previous = 0;
  for (const MemoryRow& row : rows) {
    SCOPED_TRACE(row.shortage);
    const Tree files = MemoryFiles(row.forms);
    const std::size_t budget = SmallestBudget(files, row.passed);
    ASSERT_GT(budget, 1u) << "no budget found";
    // The tests come in this order as a form is set up and converted.
    if (row.forms == memo_then_small) {
      EXPECT_GT(budget, previous);
      previous = budget;
    }
    // The block buffer is taken first, whole.
    if (&row == &rows[0]) {
      EXPECT_EQ(budget, convert::kBlockBufferSize);
    }
    const int failures = FailureCount();
    const Outcome clean = RunClean(files, kCommonMode);
    const Outcome outcome = RunFaked(
        files, kCommonMode, [](FaultEnv&) {}, budget - 1);
    ExpectOutcome(outcome, row.expected, files, clean.files);
    if (FailureCount() == failures) ++survived;
    std::printf("memory budget per form %zu bytes: %s refused\n", budget - 1, row.shortage);
  }
  std::printf("memory table: %zu shortages injected, %d survived with the result they must give\n",
              std::size(rows), survived);
}

// Enough records that the disk fills up partway through either run.
constexpr SampleShape kDiskShape{.clients = 20, .orders = 20, .updates = 20};

TEST(ConvertFaults, RealFullDiskEndsWith101AndLosesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small file system needs the superuser";
  const Tree sample = SampleFiles(kDiskShape);
  testsupport::TempDir clean;
  WriteDataDir(clean.path(), sample);
  ASSERT_EQ(testsupport::RunProgram(CONVERT_BINARY, {"2"}, clean.path()).exit_code, 0);
  const Tree converted = ReadTree(clean.path());
  ASSERT_EQ(testsupport::RunProgram(CONVERT_BINARY, {}, clean.path()).exit_code, 0);
  const Tree final_reference = ReadTree(clean.path());

  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* run;
    const Tree& start;
    std::vector<std::string> args;
    std::size_t spare_pages;  // free room at the start: a few new files, or no temporary file
  };
  const Case cases[] = {{"convert 2", sample, {"2"}, 6}, {"convert", converted, {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    testsupport::TempDir base;
    const std::string dir = base.path() + "/data";
    std::filesystem::create_directory(dir);
    TmpfsMount disk(dir, PagesOf(c.start) + c.spare_pages * page);
    if (!disk.error().empty()) GTEST_SKIP() << "skipped: cannot mount a tmpfs: " << disk.error();
    WriteDataDir(dir, c.start);

    const testsupport::ProgramResult full = testsupport::RunProgram(CONVERT_BINARY, c.args, dir);
    EXPECT_EQ(full.exit_code, 101) << full.std_err;
    EXPECT_EQ(OutputFault(full.exit_code, full.std_out), "");
    EXPECT_EQ(FullDiskFault(c.start, ReadTree(dir)), "");

    // With room again, the plain re-run finishes the job.
    ASSERT_TRUE(disk.Remount(std::size_t{64} << 20, false));
    EXPECT_EQ(testsupport::RunProgram(CONVERT_BINARY, {"2"}, dir).exit_code, 0);
    EXPECT_EQ(testsupport::RunProgram(CONVERT_BINARY, {}, dir).exit_code, 0);
    EXPECT_EQ(TreeDifference(final_reference, ReadTree(dir), true), "");
  }
  std::printf("full disk for real: %zu runs stopped by it; all survived: %s\n", std::size(cases),
              ::testing::Test::HasFailure() ? "no" : "yes");
}

// The write-back: the DDA files, "DDA.LST" and "SL.CNT" held in memory.

// An entry line of the DDA table.
std::string Entry(std::string_view key, std::string_view name) {
  std::string line(key);
  line.resize(40, ' ');
  return line + std::string(name) + "\r\n";
}

// The name that the DDA table of `tree` gives `key`.
std::string NameOf(const Tree& tree, std::string_view key) {
  for (const std::string& line : ConsoleLines(tree.at("DDA.lst"))) {
    if (line.starts_with(std::string(key) + " ")) return line.substr(40, line.size() - 41);
  }
  return "";
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A data directory on which the disk decides how some record ends.
struct DiskCase {
  const char* what;
  FaultedRun run;
  std::function<void(Tree&)> change;             // files of the start changed
  std::function<void(FakeEnv&)> disk = nullptr;  // read-only names, directories in the way
  std::string shows;                             // a console line the case must give
  int exit_code = 0;
};

// Where the outcome of a record depends on the disk, the held run meets the disk at that record,
// as the run that writes through does: the same files, console, standard output and exit code,
// also when the files are written back along the way.
TEST(WriteBack, WhereTheDiskDecidesARecordTheResultIsThatOfWritingThrough) {
  const Tree sample = SampleFiles(kTableShape);
  const Tree converted = RunClean(sample, kCommonMode).files;
  const std::string c0001 = NameOf(converted, "C0001");
  ASSERT_FALSE(c0001.empty());
  using enum FaultedRun;
  const auto none = [](Tree&) {};
  const DiskCase cases[] = {
      {"the DDA directory is read-only: no new DDA file can be created", kCommonOnSample, none,
       [](FakeEnv& fake) { fake.SetReadOnly("DDA"); }, "***DDA\\00010000.DDA - Error ***"},
      {"a new DDA file's name is a read-only file", kCommonOnSample,
       [](Tree& t) { t["DDA/00010001.DDA"] = "old\r\n"; },
       [](FakeEnv& fake) { fake.SetReadOnly("DDA/00010001.DDA"); },
       "***DDA\\00010001.DDA - Error ***"},
      {"the DDA table's name is a directory", kCommonOnSample, none,
       [](FakeEnv& fake) { (void)fake.MakeDirectory("DDA.lst"); }, "Error updating table: DDA.LST"},
      {"the serial counter can be neither erased nor rewritten", kCommonOnSample,
       [](Tree& t) { t["SL.CNT"] = " 1.0000000000E+04"; },
       [](FakeEnv& fake) { fake.SetReadOnly("SL.CNT"); }, "cannot update SL.CNT "},
      {"the serial counter holds no number: the fatal path", kCommonOnSample,
       [](Tree& t) { t["SL.CNT"] = "none"; }, [](FakeEnv& fake) { fake.SetReadOnly("SL.CNT"); }, "",
       106},
      {"the temporary file's name is a directory", kDataOnConverted, none,
       [](FakeEnv& fake) { (void)fake.MakeDirectory("DDA/00010002.DD$"); },
       "***DDA\\00010002.DD$ - Error ***"},
      {"a temporary file left over is read-only", kDataOnConverted,
       [](Tree& t) { t["DDA/00010003.DD$"] = "left over"; },
       [](FakeEnv& fake) { fake.SetReadOnly("DDA/00010003.DD$"); },
       "***DDA\\00010003.DD$ - Error ***"},
      {"entries name missing DDA files, one in a missing directory", kDataOnConverted,
       [](Tree& t) {
         t["DDA.lst"] =
             Entry("C0001", "DDA\\MISSING.DDA") + Entry("C0003", "NODIR\\X.DDA") + t["DDA.lst"];
       },
       nullptr, "***NODIR\\X.DDA - Error ***"},
      {"two entries name one DDA file in two spellings", kDataOnConverted,
       [&](Tree& t) { t["DDA.lst"] = Entry("C0006", Lowered(c0001)) + t["DDA.lst"]; }, nullptr,
       "Record:2      Updating " + Lowered(c0001) + "..."},
      {"a DDA file's temporary name is another key's DDA file", kDataOnConverted,
       [](Tree& t) {
         t["DDA/X.ABC"] = "C0006\r\n1 old\r\n";
         t["DDA/X.DD$"] = "C0007\r\n1 other\r\n";
         t["DDA.lst"] = Entry("C0006", "DDA\\X.ABC") + Entry("C0007", "DDA\\X.DD$") + t["DDA.lst"];
       },
       nullptr, "***DDA\\X.DD$ - Error ***"},
      {"a DDA file named *.DD$", kDataOnConverted,
       [](Tree& t) {
         t["DDA/Y.DD$"] = "C0008\r\n5 kept\r\n";
         t["DDA.lst"] = Entry("C0008", "DDA\\Y.DD$") + t["DDA.lst"];
       },
       nullptr, "Record:6      Updating DDA\\Y.DD$..."},
  };
  int alike = 0;
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree before = c.run == kCommonOnSample ? sample : converted;
    c.change(before);
    const std::span<const std::string_view> args = ArgsFor(c.run == kCommonOnSample);
    const auto run = [&](std::string_view budget) {
      return RunFaked(
          before, args,
          [&](FaultEnv& faults) {
            if (c.disk) c.disk(static_cast<FakeEnv&>(faults.target()));
          },
          platform::MemoryBudget::kDefaultBytes, budget);
    };
    const Outcome through = run(kThrough);
    EXPECT_EQ(through.exit_code, c.exit_code) << through.console;
    if (!c.shows.empty()) {
      EXPECT_TRUE(HasLine(through.console, c.shows)) << through.console;
    }
    const int failures = FailureCount();
    for (const std::string_view budget : {kHeld, kEvicting}) {
      SCOPED_TRACE("budget \"" + std::string(budget) + "\"");
      const Outcome held = run(budget);
      EXPECT_EQ(held.exit_code, through.exit_code);
      EXPECT_EQ(held.console, through.console);
      EXPECT_EQ(held.std_out, through.std_out);
      EXPECT_EQ(TreeDifference(through.files, held.files, false), "");
    }
    if (FailureCount() == failures) ++alike;
  }
  std::printf("disk-decided records: %zu cases, %d alike written through, held and evicting\n",
              std::size(cases), alike);
}

// A failure of the write-back is one that writing through would meet as a fatal error: the run
// ends with its runtime error, no DDA table entry names a file that is not whole, an old DDA file
// is either as it was or replaced whole, and the plain re-run gives the reference.
TEST(WriteBack, FailedWriteBackEndsWithItsRuntimeErrorAndLosesNothing) {
  const Tree sample = SampleFiles(kTableShape);
  const Tree converted = RunClean(sample, kCommonMode).files;
  using enum FileIs::Kind;
  using enum FaultedRun;
  constexpr IoError kDenied = IoError::kAccessDenied;
  constexpr IoError kWrite = IoError::kWriteFault;
  constexpr IoError kFull = IoError::kDiskFull;
  const FaultRow rows[] = {
      {"the serial counter cannot be written",
       kCommonOnSample,
       {Kind::kAppend, "SL.CNT", 1, kFull},
       {101, {}, {}, {{"SL.CNT", kAbsent}, {"DDA/00010000.DDA", kAbsent}, {"DDA.lst", kAbsent}}}},
      {"a new DDA file cannot be written",
       kCommonOnSample,
       {Kind::kAppend, "DDA/00010000.DDA", 1, kWrite},
       {101, {}, {}, {{"DDA/00010000.DDA", kAbsent}, {"SL.CNT", kAsClean}, {"DDA.lst", kAbsent}}}},
      {"the disk fills up while new DDA files are written",
       kCommonOnSample,
       {Kind::kAppend, "DDA/00010002.DDA", 1, kFull, true},
       {101,
        {},
        {},
        {{"DDA/00010000.DDA", kAsClean}, {"DDA/00010002.DDA", kAbsent}, {"DDA.lst", kAbsent}}}},
      {"the DDA table cannot be created at the end",
       kCommonOnSample,
       {Kind::kCreate, "DDA.lst", 2, kDenied},
       {5, {}, {}, {{"DDA/00010004.DDA", kAsClean}, {"DDA.lst", kAbsent}}}},
      {"a temporary file cannot be created",
       kDataOnConverted,
       {Kind::kCreate, "DDA/00010002.DD$", 1, kDenied},
       {5,
        {},
        {},
        {{"DDA/00010000.DDA", kAsClean},
         {"DDA/00010002.DDA", kAsBefore},
         {"DDA/00010002.DD$", kAbsent}}}},
      {"a temporary file cannot be written",
       kDataOnConverted,
       {Kind::kAppend, "DDA/00010002.DD$", 1, kWrite},
       {101, {}, {}, {{"DDA/00010002.DDA", kAsBefore}, {"DDA/00010002.DD$", kAbsent}}}},
      // Reported as the merge reports it, at the write-back; the run goes on.
      {"the swap with an old DDA file is refused",
       kDataOnConverted,
       {Kind::kExchange, "DDA/00010002.DD$", 1, kDenied},
       {0,
        {"***DDA\\00010002.DDA - Error ***"},
        {},
        {{"DDA/00010002.DDA", kAsBefore},
         {"DDA/00010002.DD$", kAbsent},
         {"DDA/00010003.DDA", kAsClean}}}},
      {"the console cannot be written",
       kCommonOnSample,
       {Kind::kConsoleWrite, "", 1, kWrite},
       {101, {}, {}, {{"DDA.lst", kAbsent}, {"DDA/00010000.DDA", kAbsent}}}},
  };
  std::printf("write-back faults: %zu injected, %d survived with the result they must give\n",
              std::size(rows), RunFaultRows(rows, sample, converted, kHeld));
}

// With a budget the files do not fit in, they are written back along the way, oldest first, and
// the result is the same.
TEST(WriteBack, FilesThatDoNotFitAreWrittenBackAlongTheWay) {
  constexpr SampleShape kShape{.clients = 30, .orders = 90, .updates = 60, .copies = 3};
  const Tree sample = SampleFiles(kShape);
  for (const bool common_mode : {true, false}) {
    SCOPED_TRACE(common_mode ? "convert 2" : "convert");
    const Tree before = common_mode ? sample : RunClean(sample, kCommonMode).files;
    const Outcome through = RunClean(before, ArgsFor(common_mode));
    FakeStack stack(before, "2000");
    stack.fake.SetTerminal(true);  // the console's lines come as they are written
    EXPECT_EQ(RunConvert(stack.names, ArgsFor(common_mode)), 0);
    EXPECT_EQ(TreeDifference(through.files, TreeOf(stack.fake), false), "");
    // A DDA file was written (a new one directly, an old one swapped with its replacement) before
    // the last record's progress line.
    std::size_t first_write = 0;
    std::size_t last_progress = 0;
    const std::vector<FakeEnv::Operation>& ops = stack.fake.Operations();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const bool written = (ops[i].kind == Kind::kAppend && IsDdaFileName(ops[i].name)) ||
                           (ops[i].kind == Kind::kExchange && IsDdaFileName(ops[i].detail));
      if (written && first_write == 0) first_write = i;
      if (ops[i].kind == Kind::kConsoleWrite &&
          ops[i].detail.find("Record:") != std::string::npos) {
        last_progress = i;
      }
    }
    EXPECT_GT(first_write, 0u);
    EXPECT_LT(first_write, last_progress);
  }
}

// Within the record loop the held run asks the disk only for what the output needs: each DDA file
// is read once, at its first merge, each directory is listed once, and the first temporary file
// tells that the directory takes new files; a record whose key has no DDA file, and a merge into a
// file already held, cost no file operation at all (the DDA table is not checked again either).
// The run goes straight to the disk's names, as the program's does.
TEST(WriteBack, RecordsCostNoFileOperationTheOutputDoesNotNeed) {
  constexpr SampleShape kShape{.clients = 10, .orders = 10, .updates = 60};
  const Tree converted = RunClean(SampleFiles(kShape), kCommonMode).files;
  FakeStack stack(converted, kHeld);
  stack.fake.SetTerminal(true);  // the console's lines come as they are written, among the rest
  const std::size_t setup = stack.fake.Operations().size();
  ASSERT_EQ(RunConvert(stack.faults, {}), 0);
  const std::vector<FakeEnv::Operation>& ops = stack.fake.Operations();
  std::size_t first = ops.size();
  std::size_t last = 0;
  int progress = 0;
  for (std::size_t i = setup; i < ops.size(); ++i) {
    if (ops[i].kind == Kind::kConsoleWrite && ops[i].detail.starts_with("Record:")) {
      first = std::min(first, i);
      last = i;
      ++progress;
    }
  }
  ASSERT_GT(progress, 20);
  std::map<std::string, int> opened;
  std::map<std::string, int> asked;
  int created = 0;
  for (std::size_t i = first; i < last; ++i) {
    const FakeEnv::Operation& op = ops[i];
    switch (op.kind) {
      case Kind::kConsoleWrite:
      case Kind::kSleep:
        break;
      case Kind::kOpenForReading:
        EXPECT_TRUE(IsDdaFileName(op.name)) << ::testing::PrintToString(op);
        EXPECT_EQ(++opened[op.name], 1) << op.name;
        break;
      case Kind::kReadAt:
        EXPECT_TRUE(IsDdaFileName(op.name) || op.name == "UPDATES.DBF")
            << ::testing::PrintToString(op);
        break;
      case Kind::kCreate:
      case Kind::kRemove:
        // The one new name made and removed again.
        EXPECT_TRUE(IsTemporaryName(op.name)) << ::testing::PrintToString(op);
        created += op.kind == Kind::kCreate ? 1 : 0;
        break;
      case Kind::kClose:
        break;
      case Kind::kListDirectory:
      case Kind::kDirectoryStamp:
      case Kind::kStat:
        EXPECT_EQ(++asked[std::string(OpKindName(op.kind)) + " " + op.name], 1)
            << ::testing::PrintToString(op);
        break;
      default:
        ADD_FAILURE() << "an operation in the record loop: " << ::testing::PrintToString(op);
    }
  }
  EXPECT_EQ(created, 1);
  // Fewer files read than merges made: the later merges of a key found its file held.
  EXPECT_LT(static_cast<int>(opened.size()), progress);
}

// Success is durable: the new DDA files are synced before the DDA table that names them is
// written, and everything before the program ends well, held or written through, in both modes.
TEST(WriteBack, ANewFileIsDurableBeforeItsEntryAndEverythingBeforeTheEnd) {
  const Tree sample = SampleFiles(kTableShape);
  const Tree converted = RunClean(sample, kCommonMode).files;
  const auto writes = [](const FakeEnv::Operation& op) {
    return op.kind == Kind::kCreate || op.kind == Kind::kAppend || op.kind == Kind::kRename ||
           op.kind == Kind::kExchange || op.kind == Kind::kRemove || op.kind == Kind::kTruncate;
  };
  for (const std::string_view budget : {kThrough, kHeld, kEvicting}) {
    for (const bool common_mode : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "budget \"" << budget << "\", " << (common_mode ? "convert 2" : "convert"));
      FakeStack stack(common_mode ? sample : converted, budget);
      const std::size_t setup = stack.fake.Operations().size();
      ASSERT_EQ(RunConvert(stack.names, ArgsFor(common_mode)), 0);
      const std::vector<FakeEnv::Operation>& ops = stack.fake.Operations();
      std::size_t last_write = setup;
      std::size_t last_sync = setup;
      std::size_t last_new_file = setup;
      std::size_t first_table_write = ops.size();
      for (std::size_t i = setup; i < ops.size(); ++i) {
        if (ops[i].kind == Kind::kSyncFileSystem) last_sync = i;
        if (!writes(ops[i])) continue;
        last_write = i;
        // The entries (a probe of the directory at the first record creates the name, empty),
        // appended under the table's name, or written to another file renamed onto it.
        const bool renamed_onto =
            (ops[i].kind == Kind::kRename || ops[i].kind == Kind::kExchange) &&
            ops[i].detail == "DDA.lst";
        if ((ops[i].name == "DDA.lst" && ops[i].kind == Kind::kAppend) || renamed_onto) {
          first_table_write = std::min(first_table_write, i);
        }
        if (ops[i].kind == Kind::kAppend && IsDdaFileName(ops[i].name)) last_new_file = i;
      }
      EXPECT_GT(last_sync, last_write);
      // Held, the new files all come before the table; written through, each comes before its
      // entry, and the sync at the end covers them.
      if (common_mode && budget != kThrough) {
        ASSERT_LT(first_table_write, ops.size());
        EXPECT_LT(last_new_file, first_table_write);
        bool synced_between = false;
        for (std::size_t i = last_new_file; i < first_table_write; ++i) {
          synced_between = synced_between || ops[i].kind == Kind::kSyncFileSystem;
        }
        EXPECT_TRUE(synced_between);
      }
    }
  }
}

// Another program appends a line to DDA files while the run goes on: when the console shows the
// progress line of `record`, to each of `names` in the fake.
class AppendsMidRun : public platform::EnvWrapper {
 public:
  AppendsMidRun(platform::Env& target, FakeEnv& fake, std::string record,
                std::vector<std::string> names)
      : EnvWrapper(target), console_(fake, std::move(record), std::move(names)) {}
  platform::Console& GetConsole() override { return console_; }

 private:
  class Console : public platform::Console {
   public:
    Console(FakeEnv& fake, std::string record, std::vector<std::string> names)
        : fake_(fake), record_(std::move(record)), names_(std::move(names)) {}
    bool IsTerminal() const override { return fake_.GetConsole().IsTerminal(); }
    platform::IoStatus Write(std::string_view bytes) override {
      if (bytes.starts_with(record_ + " ")) {
        for (const std::string& name : names_) {
          fake_.WriteFile(name, fake_.ReadFile(name).value_or("") + "9999 by another\r\n");
        }
      }
      return fake_.GetConsole().Write(bytes);
    }

   private:
    FakeEnv& fake_;
    std::string record_;
    std::vector<std::string> names_;
  };
  Console console_;
};

// A DDA file that another program changed during the run, after the run read it, is not
// overwritten: its line, the run's other files written back, no temporary file left, and the run
// does not end as done.
TEST(WriteBack, AFileChangedByAnotherProgramIsLeftAsItStandsAndTheRunSaysSo) {
  const Tree converted = RunClean(SampleFiles(kTableShape), kCommonMode).files;
  const Tree final = RunClean(converted, {}).files;
  // Merged before the change, and read ahead and merged after it.
  const std::vector<std::string> changed = {"DDA/00010000.DDA", "DDA/00010003.DDA",
                                            "DDA/00010004.DDA"};
  testsupport::TempDir scratch;
  const testsupport::ProgramResult child = RunInChild(scratch.path(), [&] {
    FakeStack stack(converted, kHeld);
    stack.fake.SetTerminal(true);  // the progress lines come as they are written
    AppendsMidRun others(stack.names, stack.fake, "Record:7", changed);
    DumpingExitEnv top(others, stack.fake);
    const int code = RunConvert(top, {});
    Dump(OutcomeOf(code, stack.fake));
    return code;
  });
  EXPECT_EQ(child.exit_code, 5);
  const Tree dumped = ReadTree(scratch.path());
  const std::string console = dumped.count("console") != 0 ? dumped.at("console") : "";
  EXPECT_NE(dumped.at("stdout").find("Runtime error 005 at "), std::string::npos);
  for (const auto& [name, bytes] : converted) {
    if (!IsDdaFileName(name)) continue;
    SCOPED_TRACE(name);
    const std::string now = dumped.count("files/" + name) != 0 ? dumped.at("files/" + name) : "";
    const bool others = std::find(changed.begin(), changed.end(), name) != changed.end();
    EXPECT_EQ(now, others ? bytes + "9999 by another\r\n" : final.at(name));
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(console.find("***" + shown + " - Error ***") != std::string::npos, others) << console;
  }
  for (const auto& [name, bytes] : dumped) EXPECT_FALSE(IsTemporaryName(name)) << name;
}

// What the disk holds when the write-back first puts a file in the place of another.
class ReplaceWatch : public platform::EnvWrapper {
 public:
  ReplaceWatch(platform::Env& target, const FakeEnv& fake) : EnvWrapper(target), fake_(fake) {}
  platform::IoStatus Rename(std::string_view from, std::string_view to) override {
    Note();
    return target().Rename(from, to);
  }
  platform::IoStatus Exchange(std::string_view first, std::string_view second) override {
    Note();
    return target().Exchange(first, second);
  }
  std::optional<Tree> first_replace;

 private:
  void Note() {
    if (!first_replace) first_replace = TreeOf(fake_);
  }
  const FakeEnv& fake_;
};

// convert 2 over an earlier conversion: every DDA file is made anew, and the disk judges each at
// its record; until the write-back replaces it whole, each keeps its old bytes on disk, so that a
// run stopped before that leaves every file as it was, never empty.
TEST(WriteBack, AFileMadeAnewKeepsItsBytesOnDiskUntilItIsReplaced) {
  const Tree converted = RunClean(SampleFiles(kDiskShape), kCommonMode).files;
  for (const std::string_view budget : {kHeld, kEvicting}) {
    SCOPED_TRACE(budget.empty() ? "held" : "evicting");
    FakeStack stack(converted, budget);
    ReplaceWatch watch(stack.faults, stack.fake);
    storage::NameResolvingEnv names(watch);
    ASSERT_EQ(RunConvert(names, kCommonMode), 0);
    ASSERT_TRUE(watch.first_replace.has_value());
    int old_files = 0;
    for (const auto& [name, bytes] : converted) {
      if (!IsDdaFileName(name)) continue;
      ++old_files;
      EXPECT_EQ(watch.first_replace->at(name), bytes) << name;
    }
    EXPECT_GT(old_files, 10);
    EXPECT_EQ(TreeOf(stack.fake), converted);
  }
}

// Holding only, the layer writes nothing: a whole sequence run over a layer that never writes back
// leaves the disk untouched, and shows, through the layer, the files that the real sequence leaves.
TEST(WriteBack, HeldEndSimulatesTheSequenceAndWritesNothing) {
  const Tree sample = SampleFiles(kTableShape);
  const Tree reference = Sequence(sample);
  FakeEnv fake;
  PutDataDir(fake, sample);
  storage::WriteBackEnv::Options options;
  options.write_back = false;
  storage::WriteBackEnv held(fake, std::move(options));
  storage::NameResolvingEnv names(held);
  const std::size_t setup = fake.Operations().size();
  EXPECT_EQ(RunSequence(names), 0);
  FakeEnv untouched;
  PutDataDir(untouched, sample);
  EXPECT_EQ(TreeOf(fake), TreeOf(untouched));
  for (std::size_t i = setup; i < fake.Operations().size(); ++i) {
    const FakeEnv::Operation& op = fake.Operations()[i];
    EXPECT_TRUE(op.kind == Kind::kOpenForReading || op.kind == Kind::kReadAt ||
                op.kind == Kind::kStat || op.kind == Kind::kListDirectory ||
                op.kind == Kind::kDirectoryStamp || op.kind == Kind::kConsoleWrite ||
                op.kind == Kind::kLockDirectory || op.kind == Kind::kCheckRemovable)
        << ::testing::PrintToString(op);
  }
  Tree seen;
  for (const auto& [name, bytes] : reference) {
    ASSERT_TRUE(platform::ReadWholeFile(names, name, &seen[name]).ok()) << name;
  }
  EXPECT_EQ(seen, reference);
}

}  // namespace
}  // namespace e2e
