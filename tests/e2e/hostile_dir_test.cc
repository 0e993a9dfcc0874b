// Data directories that work against convert: one that cannot be written, a DDA subdirectory that
// is missing or cannot be written, DDA table entries that lead out of the data directory,
// directories where files should be, and a data table that shrinks while it is read. Each gets
// its message and loses nothing, inside the data directory or outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "storage/name_resolving_env.h"
#include "testing/fake_env.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tests/e2e/stop_fixture.h"
#include "tools/sample_data.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sample_data::AtColumns;

// Two forms of four records each in common mode, one of ten in data mode that merges into the
// files of C0001 (twice), C0003, C0004 and C0005 and meets keys without a file.
constexpr SampleShape kShape{.clients = 4, .orders = 4, .updates = 10};
constexpr char kSentinel[] = "outside.DDA";
constexpr char kSentinelBytes[] = "C9999\r\n1 outside the data directory\r\n";

enum class Start { kSample, kConverted };

// A data directory "data" in a fresh directory that also holds a sentinel DDA file, outside it.
class HostileDir {
 public:
  HostileDir() : dir_(base_.path() + "/data") {
    fs::create_directory(dir_);
    std::ofstream(base_.path() + "/" + kSentinel, std::ios::binary) << kSentinelBytes;
  }

  const std::string& base() const { return base_.path(); }
  const std::string& dir() const { return dir_; }

  // What is wrong outside the data directory: the sentinel changed, or anything added.
  std::string OutsideFault() const {
    std::string faults;
    for (const fs::directory_entry& entry : fs::directory_iterator(base_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "data" && name != kSentinel) faults += "added outside: " + name + "\n";
    }
    const Tree outside = ReadTree(base_.path());
    const auto sentinel = outside.find(kSentinel);
    if (sentinel == outside.end() || sentinel->second != kSentinelBytes) {
      faults += "the sentinel outside the data directory changed\n";
    }
    return faults;
  }

 private:
  testsupport::TempDir base_;
  std::string dir_;
};

// Makes `dir`, holding `files` (and the DDA subdirectory unless `with_dda` is false), refuse every
// change: a read-only tmpfs for the superuser, whom permissions do not stop, else the write
// permission of it and its subdirectories taken away. Gives the mount to keep, or a reason to
// skip.
std::string ReadOnlyDir(const std::string& dir, const Tree& files, bool with_dda,
                        std::unique_ptr<TmpfsMount>* mount) {
  if (geteuid() == 0) {
    *mount = std::make_unique<TmpfsMount>(dir, PagesOf(files) + (std::size_t{1} << 20));
    if (!(*mount)->error().empty()) return "cannot mount a tmpfs: " + (*mount)->error();
  }
  WriteDataDir(dir, files);
  if (!with_dda) fs::remove(fs::path(dir) / kDdaDirectory);
  if (geteuid() == 0) {
    return (*mount)->Remount(PagesOf(files) + (std::size_t{1} << 20), true)
               ? ""
               : "cannot make the tmpfs read-only";
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && chmod(entry.path().c_str(), 0555) != 0) {
      return "cannot take away the write permission";
    }
  }
  return chmod(dir.c_str(), 0555) == 0 ? "" : "cannot take away the write permission";
}

std::string ReadOnlyDataDir(const HostileDir& dir, const Tree& start,
                            std::unique_ptr<TmpfsMount>* mount) {
  return ReadOnlyDir(dir.dir(), start, true, mount);
}

struct HostileCase {
  const char* what;
  Start start;
  std::vector<std::string> args;
  // Changes the data directory, which holds the start's files, into the hostile one; the mount,
  // if one is needed, is kept for the run. Gives a reason to skip, or nothing.
  std::function<std::string(const HostileDir&, const Tree& start, std::unique_ptr<TmpfsMount>*)>
      make;
  std::vector<std::string> console_has;
  std::vector<FileIs> files;  // beyond that nothing outside the data directory changes
  bool unchanged;             // nothing in the data directory changes either
};

// The start, with `name` (relative to the data directory) a directory in place of a file.
std::function<std::string(const HostileDir&, const Tree&, std::unique_ptr<TmpfsMount>*)>
DirectoryInstead(const std::string& name) {
  return [name](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>*) {
    Tree files = start;
    files.erase(name);
    WriteDataDir(dir.dir(), files);
    fs::create_directory(fs::path(dir.dir()) / name);
    return std::string();
  };
}

// The DDA table line of `key` and `name`, as RegisterDdaFile lays it out.
std::string Entry(const std::string& key, const std::string& name) {
  return AtColumns({{1, key}, {41, name}}) + "\r\n";
}

TEST(HostileDataDirectory, EachGetsItsMessageAndLosesNothing) {
  const Tree sample = SampleFiles(kShape);
  testsupport::TempDir clean_dir;
  WriteDataDir(clean_dir.path(), sample);
  ASSERT_EQ(testsupport::RunProgram(CONVERT_BINARY, {"2"}, clean_dir.path()).exit_code, 0);
  const Tree converted = ReadTree(clean_dir.path());
  using enum FileIs::Kind;

  const HostileCase cases[] = {
      {"a read-only data directory, convert 2 on the sample",
       Start::kSample,
       {"2"},
       ReadOnlyDataDir,
       {"Error creating table: DDA.LST", "cannot update SL.CNT "},
       {},
       true},
      {"a read-only data directory, convert 2 on converted data",
       Start::kConverted,
       {"2"},
       ReadOnlyDataDir,
       {"***DDA\\00010000.DD$ - Error ***"},
       {},
       true},
      {"a read-only data directory, convert",
       Start::kConverted,
       {},
       ReadOnlyDataDir,
       {"***DDA\\00010000.DD$ - Error ***", "***DDA\\00010004.DD$ - Error ***"},
       {},
       true},
      {"no DDA subdirectory, convert",
       Start::kConverted,
       {},
       [](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>*) {
         Tree files;
         for (const auto& [name, bytes] : start) {
           if (!IsDdaFileName(name)) files[name] = bytes;
         }
         WriteDataDir(dir.dir(), files);
         fs::remove(fs::path(dir.dir()) / kDdaDirectory);
         return std::string();
       },
       {"***DDA\\00010000.DDA - Error ***", "***DDA\\00010002.DDA - Error ***"},
       {},
       true},
      {"a read-only DDA subdirectory, convert 2",
       Start::kSample,
       {"2"},
       [](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>* mount) {
         WriteDataDir(dir.dir(), start);
         return ReadOnlyDir(dir.dir() + "/" + kDdaDirectory, {}, false, mount);
       },
       {"***DDA\\00010000.DDA - Error ***", "***DDA\\00010004.DDA - Error ***"},
       {{"DDA.lst", kBytes, ""}, {"SL.CNT", kBytes, " 1.0007000000E+04"}},
       false},
      {"a read-only DDA subdirectory, convert",
       Start::kConverted,
       {},
       [](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>* mount) {
         Tree outside_dda;
         Tree inside_dda;
         for (const auto& [name, bytes] : start) {
           if (IsDdaFileName(name)) {
             inside_dda[fs::path(name).filename().string()] = bytes;
           } else {
             outside_dda[name] = bytes;
           }
         }
         WriteDataDir(dir.dir(), outside_dda);
         return ReadOnlyDir(dir.dir() + "/" + kDdaDirectory, inside_dda, false, mount);
       },
       {"***DDA\\00010000.DD$ - Error ***", "***DDA\\00010002.DD$ - Error ***"},
       {},
       true},
      {"DDA table entries that lead out of the data directory",
       Start::kConverted,
       {},
       [](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>*) {
         Tree files = start;
         std::string backslashed = dir.base() + "/" + kSentinel;
         std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
         files["DDA.lst"] =
             Entry("C0001", "..\\outside.DDA") + Entry("C0003", "DDA\\..\\..\\outside.DDA") +
             Entry("C0004", dir.base() + "/" + kSentinel) + Entry("C0005", backslashed);
         WriteDataDir(dir.dir(), files);
         return std::string();
       },
       {"***..\\outside.DDA - Error ***", "***DDA\\..\\..\\outside.DDA - Error ***"},
       {},
       true},
      {"a forms list that names a directory",
       Start::kSample,
       {"2"},
       [](const HostileDir& dir, const Tree& start, std::unique_ptr<TmpfsMount>*) {
         Tree files = start;
         files["Common.lst"] =
             sample_data::CrLfLines({sample_data::CommonListLine("TABLES.DBF", "1")}) +
             start.at("Common.lst");
         WriteDataDir(dir.dir(), files);
         fs::create_directory(fs::path(dir.dir()) / "TABLES.DBF");
         return std::string();
       },
       {"*** Processing file CLIENTS.DBF ***"},
       {{"DDA.lst", kAsClean}, {"SL.CNT", kAsClean}, {"DDA/00010004.DDA", kAsClean}},
       false},
      {"a memo file that is a directory",
       Start::kSample,
       {"2"},
       DirectoryInstead("CLIENTS.DBT"),
       {"File CLIENTS.DBT missing "},
       {{"DDA/00010000.DDA", kKeyLine, "C0002"}},
       false},
      {"a translation table that is a directory",
       Start::kSample,
       {"2"},
       DirectoryInstead("common.tbl"),
       {"*** Table (Common.tbl) file not found ***"},
       {{"DDA/00010000.DDA", kBytes, "C0001\r\n"}},
       false},
      {"a DDA table that is a directory",
       Start::kConverted,
       {},
       DirectoryInstead("DDA.lst"),
       {"Error creating table: DDA.LST"},
       {},
       true},
  };
  int survived = 0;
  int skipped = 0;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree& start = c.start == Start::kSample ? sample : converted;
    testsupport::TempDir clean;
    WriteDataDir(clean.path(), start);
    const testsupport::ProgramResult clean_run =
        testsupport::RunProgram(CONVERT_BINARY, c.args, clean.path());
    HostileDir dir;
    std::unique_ptr<TmpfsMount> mount;
    const std::string skip = c.make(dir, start, &mount);
    if (!skip.empty()) {
      std::printf("skipped %s: %s\n", c.what, skip.c_str());
      ++skipped;
      continue;
    }
    const Tree before = ReadTree(dir.dir());
    const int failures = FailureCount();

    const testsupport::ProgramResult result =
        testsupport::RunProgram(CONVERT_BINARY, c.args, dir.dir());
    EXPECT_EQ(result.exit_code, 0) << result.std_out;
    EXPECT_EQ(result.std_out, "");
    for (const std::string& line : c.console_has) {
      EXPECT_TRUE(HasLine(result.std_err, line)) << line << "\n" << result.std_err;
    }
    const Tree after = ReadTree(dir.dir());
    if (c.unchanged) {
      EXPECT_EQ(TreeDifference(before, after, false), "");
    }
    for (const FileIs& file : c.files) {
      EXPECT_EQ(FileFault(file, before, ReadTree(clean.path()), after), "");
    }
    // No entry of the DDA table that named a whole file names anything else now.
    EXPECT_EQ(ConsistencyFault(after), ConsistencyFault(before));
    EXPECT_EQ(dir.OutsideFault(), "");
    EXPECT_EQ(clean_run.exit_code, 0);
    if (FailureCount() == failures) ++survived;
    mount.reset();
  }
  std::printf(
      "hostile directories: %zu tried, %d skipped, %d gave their message and lost nothing\n",
      std::size(cases), skipped, survived);
}

// Cuts the file `name` (as on disk) to `size` bytes just before the `nth` read of it, counted over
// every open of it: a data table replaced by a shorter file while the run reads it.
class ShrinkingFileEnv : public platform::EnvWrapper {
 public:
  ShrinkingFileEnv(platform::Env& target, std::string name, int nth, std::uint64_t size)
      : EnvWrapper(target), name_(std::move(name)), nth_(nth), size_(size) {}

  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    const platform::IoStatus status = target().OpenForReading(name, file);
    if (status.ok() && name == name_) *file = std::make_unique<File>(*this, std::move(*file));
    return status;
  }

  int reads() const { return reads_; }

 private:
  class File : public platform::ReadableFile {
   public:
    File(ShrinkingFileEnv& env, std::unique_ptr<platform::ReadableFile> file)
        : env_(env), file_(std::move(file)) {}
    platform::IoStatus Size(std::uint64_t* size) override { return file_->Size(size); }
    platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* delivered) override {
      if (++env_.reads_ == env_.nth_) (void)env_.target().Truncate(env_.name_, env_.size_);
      return file_->ReadAt(offset, dst, delivered);
    }
    platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
      return file_->ModificationStamp(stamp);
    }

   private:
    ShrinkingFileEnv& env_;
    std::unique_ptr<platform::ReadableFile> file_;
  };

  std::string name_;
  int nth_;
  std::uint64_t size_;
  int reads_ = 0;
};

struct ShrunkRun {
  int exit_code = -1;
  int reads = 0;
  std::string console;
  std::string std_out;
  Tree files;
};

ShrunkRun RunShrinking(const Tree& start, int nth, std::uint64_t size) {
  testsupport::FakeEnv fake;
  PutDataDir(fake, start);
  ShrinkingFileEnv shrinking(fake, "CLIENTS.DBF", nth, size);
  storage::NameResolvingEnv names(shrinking);
  constexpr std::string_view kCommonMode[] = {"2"};
  ShrunkRun run;
  run.exit_code = RunConvert(names, kCommonMode);
  run.reads = shrinking.reads();
  run.console = fake.ConsoleText();
  run.std_out = fake.StandardOutput();
  run.files = TreeOf(fake);
  return run;
}

TEST(HostileDataDirectory, TableThatShrinksWhileReadLosesOnlyTheRecordsPastItsEnd) {
  const Tree sample = SampleFiles(kShape);
  const ShrunkRun clean = RunShrinking(sample, 0, 0);
  ASSERT_EQ(clean.exit_code, 0);
  const std::vector<std::string> clean_progress = ProgressOf(clean.console, "CLIENTS.DBF");
  const std::string& table = sample.at("CLIENTS.DBF");
  const auto word = [&table](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(table[at])) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(table[at + 1])) << 8;
  };
  const std::uint64_t header = word(8);
  const std::uint64_t record = word(10);
  // To nothing, to the header alone, within record 2, and all but the end mark.
  const std::uint64_t cuts[] = {0, header, header + record + record / 2, table.size() - 1};
  int runs = 0;
  int shortened = 0;
  for (const std::uint64_t cut : cuts) {
    for (int nth = 1; nth <= clean.reads; ++nth) {
      SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes before read " + std::to_string(nth));
      const ShrunkRun run = RunShrinking(sample, nth, cut);
      ++runs;
      EXPECT_EQ(run.exit_code, 0) << run.console;
      EXPECT_EQ(run.std_out, "");
      // The records handed on are those read before the cut and those it left whole, in order.
      const std::vector<std::string> progress = ProgressOf(run.console, "CLIENTS.DBF");
      EXPECT_LE(progress.size(), clean_progress.size());
      if (progress.size() < clean_progress.size()) ++shortened;
      EXPECT_TRUE(std::equal(progress.begin(), progress.end(), clean_progress.begin()));
      EXPECT_TRUE(HasLine(run.console, "*** Processing file ORDERS.DBF ***")) << run.console;
      EXPECT_EQ(ConsistencyFault(run.files), "");
      for (const auto& [name, bytes] : sample) {
        if (name != "CLIENTS.DBF") {
          EXPECT_EQ(run.files.at(name), bytes) << name;
        }
      }
    }
  }
  EXPECT_GT(shortened, 0);
  std::printf(
      "shrinking table: %d runs, the table cut before each of its %d reads; %d lost the "
      "records past the cut, none anything else\n",
      runs, clean.reads, shortened);
}

}  // namespace
}  // namespace e2e
