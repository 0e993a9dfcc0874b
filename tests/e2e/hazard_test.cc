// What a data directory shared with other runs, other programs and backups throws at convert, met
// by the real program: a second run at once, links where DDA files, temporary files, the DDA table
// or the DDA subdirectory should be, hard-linked backups, FIFOs and devices, DDA table entries that
// name the run's own files, two spellings of the DDA table and the counter, a DDA file that cannot
// be replaced, memo files without end marks, and a disk that fills up at every size. Each ends
// with its exact result and loses nothing, inside the data directory or outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/text_ops.h"
#include "convert/driver/conversion_run.h"
#include "platform/env.h"
#include "platform/env_posix.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/json_schema.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tests/e2e/stop_fixture.h"
#include "tools/sample_data.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Two forms of four records each in common mode, one of ten in data mode that merges into the
// files of C0001 (twice), C0003, C0004 and C0005 and meets keys without a file.
constexpr SampleShape kShape{.clients = 4, .orders = 4, .updates = 10};
// A run that hangs is ended by then and fails its test.
constexpr unsigned kTimeoutSeconds = 60;

constexpr char kBanner[] =
    "Data Files Conversion Program \n"
    "------------------------------\n"
    "\n";
constexpr char kInUse[] = "*** Data directory in use by another conversion ***";

testsupport::ProgramResult Convert(const std::string& dir, const std::vector<std::string>& args) {
  return testsupport::RunProgram(CONVERT_BINARY, args, dir, kTimeoutSeconds);
}

// What a clean run with `args` makes of `start`.
Tree CleanRun(const Tree& start, const std::vector<std::string>& args) {
  testsupport::TempDir dir;
  WriteDataDir(dir.path(), start);
  const testsupport::ProgramResult result = Convert(dir.path(), args);
  EXPECT_EQ(result.exit_code, 0) << result.std_err;
  return ReadTree(dir.path());
}

// The sample, and what the clean sequence makes of it.
struct References {
  Tree sample;
  Tree converted;  // after `convert 2`
  Tree final;      // after `convert` too
};

const References& Refs() {
  static const References refs = [] {
    References r;
    r.sample = SampleFiles(kShape);
    r.converted = CleanRun(r.sample, {"2"});
    r.final = CleanRun(r.converted, {});
    return r;
  }();
  return refs;
}

// A data directory "data" in a fresh directory, beside an "outside" one that the run must not
// touch.
class Site {
 public:
  Site() : data_(base_.path() + "/data"), outside_(base_.path() + "/outside") {
    fs::create_directory(data_);
    fs::create_directory(outside_);
    std::ofstream(outside_ + "/victim", std::ios::binary) << "C9999\r\n1 outside\r\n";
  }
  const std::string& data() const { return data_; }
  const std::string& outside() const { return outside_; }

 private:
  testsupport::TempDir base_;
  std::string data_;
  std::string outside_;
};

// The DDA file name on disk of each key of a DDA table.
std::map<std::string, std::string> EntriesOf(const std::string& table) {
  std::map<std::string, std::string> entries;
  for (const std::string& line :
       ConsoleLines(std::regex_replace(table, std::regex("\r\n"), "\n"))) {
    if (line.size() <= 40) continue;
    std::string name(common::TrimRight(line.substr(40)));
    std::replace(name.begin(), name.end(), '\\', '/');
    entries.emplace(std::string(common::TrimRight(line.substr(0, 30))), name);
  }
  return entries;
}

// The DDA file of `key` after `convert 2` on the sample, as named on disk.
std::string FileOf(const std::string& key) {
  return EntriesOf(Refs().converted.at("DDA.lst"))[key];
}

// Empty when every entry of the DDA subdirectory is a regular file, not a link.
std::string LinkFault(const std::string& data) {
  std::string faults;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(data) / kDdaDirectory)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      faults += "not a regular file: " + entry.path().filename().string() + "\n";
    }
  }
  return faults;
}

// The two runs of the sequence on a sample, each with where it starts and its clean result.
struct SequenceRun {
  const char* run;
  const Tree& start;
  std::vector<std::string> args;
  const Tree& result;
};
struct CleanSequence {
  explicit CleanSequence(Tree files)
      : sample(std::move(files)),
        converted(CleanRun(sample, {"2"})),
        final(CleanRun(converted, {})) {}
  std::vector<SequenceRun> Runs() const {
    return {{"convert 2", sample, {"2"}, converted}, {"convert", converted, {}, final}};
  }
  Tree sample;
  Tree converted;  // after `convert 2`
  Tree final;      // after `convert` too
};

// Runs convert with `args` in `dir` under the shell's limit `ulimit` ("-v 8192", "-n 12").
testsupport::ProgramResult ConvertWithin(const std::string& dir, const std::string& ulimit,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", "ulimit " + ulimit + " && exec \"$0\" \"$@\"",
                                    CONVERT_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  return testsupport::RunProgram("/bin/sh", shell, dir, kTimeoutSeconds);
}

// Under a limit too low for the loader to bring in the program's libraries (the files the test
// program has open count too), the program never ran.
bool NeverRan(const testsupport::ProgramResult& result) {
  return result.exit_code == 127 &&
         result.std_err.find("error while loading shared libraries") != std::string::npos;
}

Tree Without(Tree tree, const std::string& name) {
  tree.erase(name);
  return tree;
}

TEST(ConcurrentRuns, ASecondRunRefusesAtOnceAndTouchesNothing) {
  const References& refs = Refs();
  struct Case {
    const char* run;
    const Tree& start;
    std::vector<std::string> args;
    const Tree& result;
  };
  const Case cases[] = {
      {"convert 2", refs.converted, {"2"}, refs.converted},
      {"convert", refs.converted, {}, refs.final},
      {"convert --check", refs.sample, {"--check"}, refs.sample},
      {"convert --verify", refs.final, {"--verify"}, refs.final},
      {"convert --verify --json", refs.final, {"--verify", "--json"}, refs.final}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    const bool conversion = c.args.empty() || c.args[0] == "2";
    Site site;
    WriteDataDir(site.data(), c.start);
    const auto entries = [&] {
      return std::distance(fs::recursive_directory_iterator(site.data()),
                           fs::recursive_directory_iterator());
    };
    const auto entries_before = entries();
    {
      // Another run holds the directory.
      testsupport::ScopedCurrentDirectory in_dir(site.data());
      platform::PosixEnv other;
      std::unique_ptr<platform::DirectoryLock> lock;
      ASSERT_TRUE(other.LockCurrentDirectory(&lock).ok());
      const testsupport::ProgramResult refused = Convert(site.data(), c.args);
      EXPECT_EQ(refused.exit_code, convert::kDirectoryInUseExitCode);
      if (!c.args.empty() && c.args.back() == "--json") {
        EXPECT_EQ(testsupport::ReportSchemaViolations(refused.std_out), std::vector<std::string>{});
      }
      // A JSON report says why there is none.
      EXPECT_EQ(refused.std_out,
                !c.args.empty() && c.args.back() == "--json"
                    ? "{\"command\":\"verify\",\"in_use\":true,\"cause\":\"another run of convert "
                      "holds the data directory; nothing was read\"}\n"
                    : "");
      EXPECT_EQ(refused.std_err, (conversion ? std::string(kBanner) : "") + kInUse + "\n");
      EXPECT_EQ(TreeDifference(c.start, ReadTree(site.data()), false), "");
      EXPECT_EQ(entries(), entries_before);
    }
    const testsupport::ProgramResult alone = Convert(site.data(), c.args);
    EXPECT_EQ(alone.exit_code, 0) << alone.std_err;
    EXPECT_EQ(TreeDifference(c.result, ReadTree(site.data()), false), "");
    EXPECT_EQ(entries(), entries_before);  // the run's hold left nothing behind
  }
}

TEST(ConcurrentRuns, TwoRunsStartedTogetherGiveTheResultOfOneOrder) {
  // Long enough that two runs started together overlap.
  const Tree sample = SampleFiles({.clients = 80, .orders = 320, .updates = 160, .copies = 8});
  const Tree converted = CleanRun(sample, {"2"});
  const Tree final = CleanRun(converted, {});
  struct Case {
    const char* runs;
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::vector<const Tree*> results;  // each order, and each run alone
  };
  const Case cases[] = {{"convert 2 twice", {"2"}, {"2"}, {&converted}},
                        {"convert 2 and convert", {"2"}, {}, {&converted, &final}}};
  int refusals = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(::testing::Message() << c.runs << ", round " << round);
      Site site;
      WriteDataDir(site.data(), converted);
      auto first = std::async(std::launch::async, [&] { return Convert(site.data(), c.first); });
      auto second = std::async(std::launch::async, [&] { return Convert(site.data(), c.second); });
      const testsupport::ProgramResult results[] = {first.get(), second.get()};
      int done = 0;
      for (const testsupport::ProgramResult& result : results) {
        if (result.exit_code == 0) {
          ++done;
        } else {
          EXPECT_EQ(result.exit_code, convert::kDirectoryInUseExitCode) << result.std_err;
          EXPECT_TRUE(HasLine(result.std_err, kInUse)) << result.std_err;
          ++refusals;
        }
      }
      EXPECT_GE(done, 1);
      const Tree now = ReadTree(site.data());
      const bool matches = std::any_of(c.results.begin(), c.results.end(), [&](const Tree* tree) {
        return TreeDifference(*tree, now, false).empty();
      });
      EXPECT_TRUE(matches) << TreeDifference(converted, now, false);
    }
  }
  std::printf("runs started together: %d of 20 refused because the other held the directory\n",
              refusals);
}

// A start, and what is put in its data directory before the run.
struct LinkCase {
  const char* what;
  const Tree& start;
  std::vector<std::string> args;
  std::function<void(const Site&)> make;
};

TEST(Links, NothingIsWrittenThroughALinkOrIntoAFileOfOtherNames) {
  const References& refs = Refs();
  const std::string c0001 = FileOf("C0001");
  const std::string c0001_temp = c0001.substr(0, c0001.size() - 4) + ".DD$";
  const auto link = [](const std::string& target, const std::string& name) {
    return [=](const Site& site) { fs::create_symlink(target, site.data() + "/" + name); };
  };
  const LinkCase cases[] = {
      {"a new DDA file's name is a link to a file outside",
       refs.sample,
       {"2"},
       link("../../outside/victim", "DDA/00010000.DDA")},
      {"a new DDA file's name is a link that leads nowhere",
       refs.sample,
       {"2"},
       link("../../outside/made", "DDA/00010001.DDA")},
      {"a leftover temporary file is a link to a file outside",
       refs.converted,
       {},
       link("../../outside/victim", c0001_temp)},
      {"a leftover temporary file is a link that leads nowhere",
       refs.converted,
       {},
       link("../../outside/made", c0001_temp)},
      {"the DDA table and the counter are links to files outside, convert 2",
       refs.converted,
       {"2"},
       [](const Site& site) {
         for (const char* name : {"DDA.lst", "SL.CNT"}) {
           fs::rename(site.data() + "/" + name, site.outside() + "/" + name);
           fs::create_symlink(std::string("../outside/") + name, site.data() + "/" + name);
         }
       }},
      {"a backup of the DDA files made of hard links, convert 2 again",
       refs.final,
       {"2"},
       [](const Site& site) {
         for (const fs::directory_entry& entry :
              fs::directory_iterator(fs::path(site.data()) / kDdaDirectory)) {
           fs::create_hard_link(entry.path(),
                                site.outside() + "/" + entry.path().filename().string());
         }
       }},
      {"a backup of the DDA files made of hard links, convert",
       refs.converted,
       {},
       [](const Site& site) {
         for (const fs::directory_entry& entry :
              fs::directory_iterator(fs::path(site.data()) / kDdaDirectory)) {
           fs::create_hard_link(entry.path(),
                                site.outside() + "/" + entry.path().filename().string());
         }
       }},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree expected = CleanRun(c.start, c.args);
    Site site;
    WriteDataDir(site.data(), c.start);
    c.make(site);
    const Tree outside = ReadTree(site.outside());
    const testsupport::ProgramResult result = Convert(site.data(), c.args);
    EXPECT_EQ(result.exit_code, 0) << result.std_err;
    EXPECT_EQ(result.std_out, "");
    EXPECT_EQ(TreeDifference(expected, ReadTree(site.data()), false), "");
    EXPECT_EQ(TreeDifference(outside, ReadTree(site.outside()), false), "");
    EXPECT_FALSE(fs::exists(site.outside() + "/made"));
    EXPECT_EQ(LinkFault(site.data()), "");
  }
}

TEST(Links, ADdaTableThatIsALinkIsReadThrough) {
  const References& refs = Refs();
  Site site;
  WriteDataDir(site.data(), refs.converted);
  fs::rename(site.data() + "/DDA.lst", site.outside() + "/DDA.lst");
  fs::create_symlink("../outside/DDA.lst", site.data() + "/DDA.lst");
  const testsupport::ProgramResult result = Convert(site.data(), {});
  EXPECT_EQ(result.exit_code, 0) << result.std_err;
  EXPECT_TRUE(fs::is_symlink(site.data() + "/DDA.lst"));
  // The tree as read names the table by where its link leads.
  Tree now = ReadTree(site.data());
  ASSERT_EQ(now.count("../outside/DDA.lst"), 1u);
  now["DDA.lst"] = now["../outside/DDA.lst"];
  now.erase("../outside/DDA.lst");
  EXPECT_EQ(TreeDifference(refs.final, now, false), "");
}

TEST(Links, ADdaSubdirectoryThatIsALinkIsFollowed) {
  const References& refs = Refs();
  Site site;
  WriteDataDir(site.data(), refs.sample);
  fs::remove(fs::path(site.data()) / kDdaDirectory);
  fs::create_directory(site.outside() + "/dda");
  fs::create_directory_symlink("../outside/dda", fs::path(site.data()) / kDdaDirectory);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"2"}, {}}) {
    const testsupport::ProgramResult result = Convert(site.data(), args);
    EXPECT_EQ(result.exit_code, 0) << result.std_err;
  }
  Tree now = ReadTree(site.data());
  for (const auto& [name, bytes] : ReadTree(site.outside() + "/dda")) {
    now[std::string(kDdaDirectory) + "/" + name] = bytes;
  }
  EXPECT_EQ(TreeDifference(refs.final, now, false), "");
}

// A FIFO, or a link to a device, in the place of one file of a start.
struct SpecialCase {
  const char* what;
  const Tree& start;
  std::vector<std::string> args;
  std::string name;
  bool fifo;  // else a link to /dev/zero
  std::vector<std::string> console_has;
  // What the run leaves beside the special file: a clean run's result on the start without it.
};

TEST(SpecialFiles, AreTakenForFilesThatCannotBeOpenedWithoutWaiting) {
  const References& refs = Refs();
  const std::string c0003 = FileOf("C0003");
  std::string c0003_shown = c0003;
  std::replace(c0003_shown.begin(), c0003_shown.end(), '/', '\\');
  const SpecialCase cases[] = {
      {"a FIFO as a data table",
       refs.sample,
       {"2"},
       "CLIENTS.DBF",
       true,
       {"*** Processing file ORDERS.DBF ***"}},
      {"a FIFO as a memo file",
       refs.sample,
       {"2"},
       "CLIENTS.DBT",
       true,
       {"File CLIENTS.DBT missing "}},
      {"a FIFO as the forms list",
       refs.sample,
       {"2"},
       "Common.lst",
       true,
       {"*** File (Common.lst) not found ***"}},
      {"a FIFO as a DDA file",
       refs.converted,
       {},
       c0003,
       true,
       {"***" + c0003_shown + " - Error ***"}},
      {"a DDA file that is a link to /dev/zero",
       refs.converted,
       {},
       c0003,
       false,
       {"***" + c0003_shown + " - Error ***"}},
      {"a FIFO as the DDA table",
       refs.converted,
       {},
       "DDA.lst",
       true,
       {"Error creating table: DDA.LST"}},
  };
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the file, only the DDA table differs: a missing one is created empty.
    Tree expected = CleanRun(Without(c.start, c.name), c.args);
    if (c.name == "DDA.lst") expected.erase(c.name);
    Site site;
    WriteDataDir(site.data(), Without(c.start, c.name));
    const std::string path = site.data() + "/" + c.name;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    const testsupport::ProgramResult result = Convert(site.data(), c.args);
    EXPECT_EQ(result.signal, 0) << "the run hung";
    EXPECT_EQ(result.exit_code, 0) << result.std_err;
    EXPECT_EQ(result.std_out, "");
    for (const std::string& line : c.console_has) {
      EXPECT_TRUE(HasLine(result.std_err, line)) << line << "\n" << result.std_err;
    }
    EXPECT_EQ(TreeDifference(expected, ReadTree(site.data()), false), "");
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
  }
}

TEST(OwnFiles, DdaTableEntriesThatNameTheRunsOwnFilesAreRefused) {
  const References& refs = Refs();
  // The keys that data mode merges, each sent to a file of the run, however spelled.
  const std::map<std::string, std::string> redirected = {{"C0001", "UPDATES.DBF"},
                                                         {"C0003", "dda.LST"},
                                                         {"C0004", ".\\SL.CNT"},
                                                         {"C0005", "updates.tnt"}};
  std::string table;
  for (const auto& [key, name] : EntriesOf(refs.converted.at("DDA.lst"))) {
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    const auto to = redirected.find(key);
    table += sample_data::AtColumns({{1, key}, {41, to != redirected.end() ? to->second : shown}}) +
             "\r\n";
  }
  Tree start = refs.converted;
  start["DDA.lst"] = table;
  // Every other key is merged as in a clean run; the redirected keys' files stay as they were.
  Tree expected = refs.final;
  expected["DDA.lst"] = table;
  for (const auto& [key, name] : redirected) {
    expected[FileOf(key)] = refs.converted.at(FileOf(key));
  }
  Site site;
  WriteDataDir(site.data(), start);
  const testsupport::ProgramResult result = Convert(site.data(), {});
  EXPECT_EQ(result.exit_code, 0) << result.std_err;
  EXPECT_EQ(result.std_out, "");
  for (const auto& [key, name] : redirected) {
    EXPECT_TRUE(HasLine(result.std_err, "***" + name + " - Error ***")) << name;
  }
  EXPECT_EQ(TreeDifference(expected, ReadTree(site.data()), false), "");
}

TEST(Spellings, CommonModeErasesEveryCopyOfTheTableAndTheCounter) {
  const References& refs = Refs();
  // Stale copies of another spelling: each key sent to another key's file, and a counter that
  // would name the first file again.
  std::string stale;
  const std::map<std::string, std::string> entries = EntriesOf(refs.converted.at("DDA.lst"));
  std::string previous = entries.rbegin()->second;
  for (const auto& [key, name] : entries) {
    std::replace(previous.begin(), previous.end(), '/', '\\');
    stale += sample_data::AtColumns({{1, key}, {41, previous}}) + "\r\n";
    previous = name;
  }
  Tree start = refs.final;
  start["dda.lst"] = stale;
  start["sl.cnt"] = " 9.9990000000E+03";
  Site site;
  WriteDataDir(site.data(), start);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"2"}, {}}) {
    const testsupport::ProgramResult result = Convert(site.data(), args);
    EXPECT_EQ(result.exit_code, 0) << result.std_err;
  }
  EXPECT_EQ(TreeDifference(refs.final, ReadTree(site.data()), false), "");
}

TEST(Replace, ARefusedRenameIsReportedAndTheOldFileKept) {
  const References& refs = Refs();
  const std::string c0003 = FileOf("C0003");
  Site site;
  WriteDataDir(site.data(), refs.converted);
  std::string shown = c0003;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  testsupport::ProgramResult result;
  {
    const testsupport::ImmutableFile kept(site.data() + "/" + c0003);
    if (!kept.error().empty()) GTEST_SKIP() << "cannot make a file immutable: " << kept.error();
    result = Convert(site.data(), {});
  }
  EXPECT_EQ(result.exit_code, 0) << result.std_err;
  EXPECT_EQ(result.std_out, "");
  EXPECT_TRUE(HasLine(result.std_err, "***" + shown + " - Error ***")) << result.std_err;
  Tree expected = refs.final;
  expected[c0003] = refs.converted.at(c0003);
  EXPECT_EQ(TreeDifference(expected, ReadTree(site.data()), false), "");
}

TEST(MemoFiles, WithoutEndMarksEachRecordGetsItsTextToTheLimit) {
  // 40 records, each naming the block after the last one's, in a memo file of 60 blocks of
  // letters without a single end mark: each text runs on through the later ones.
  constexpr int kRecords = 40;
  constexpr std::size_t kLimit = 16830;
  testsupport::DbtBuilder memo;
  std::string bytes;
  for (int block = 1; block <= 60; ++block) {
    bytes += std::string(testsupport::DbtBuilder::kBlockSize, static_cast<char>('A' + block % 26));
  }
  memo.PutBytes(1, bytes);
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "ID", 4).Field('M', "NOTE", 10);
  for (int k = 1; k <= kRecords; ++k) {
    table.Record({"K" + std::to_string(100 + k), std::to_string(k)});
  }
  Tree start;
  start["NOTES.DBF"] = table.Build();
  start["NOTES.DBT"] = memo.Build();
  start["Common.lst"] = sample_data::CrLfLines({sample_data::CommonListLine("NOTES.DBF", "1")});
  start["Common.tbl"] = sample_data::CrLfLines({sample_data::TranslationLine('1', "2", "1")});
  Site site;
  WriteDataDir(site.data(), start);
  const testsupport::ProgramResult result = Convert(site.data(), {"2"});
  EXPECT_EQ(result.exit_code, 0) << result.std_err;
  const Tree now = ReadTree(site.data());
  const std::map<std::string, std::string> entries = EntriesOf(now.at("DDA.lst"));
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kRecords));
  for (int k = 1; k <= kRecords; ++k) {
    const std::string key = "K" + std::to_string(100 + k);
    SCOPED_TRACE(key);
    const std::string text =
        bytes.substr(static_cast<std::size_t>(k - 1) * testsupport::DbtBuilder::kBlockSize, kLimit);
    EXPECT_TRUE(now.at(entries.at(key)) == key + "\r\n1 " + text + "\r\n");
  }
}

TEST(FullDisk, EverySizeAcrossARunEndsWellOrWith101AndAWholeTableAndTheRerunFinishes) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small file system needs the superuser";
  // More entries than one page of the DDA table holds, so that some size cuts an entry in two.
  const CleanSequence sequence(SampleFiles({.clients = 90, .orders = 10, .updates = 10}));
  const Tree& final = sequence.final;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Far more than the runs need: the sweep ends long before.
  constexpr std::size_t kMostSparePages = 400;
  for (const SequenceRun& c : sequence.Runs()) {
    int full = 0;
    int whole = 0;
    // From no room at all to enough for the whole run, one page more each time.
    for (std::size_t spare = 0; whole < 2 && spare < kMostSparePages; ++spare) {
      SCOPED_TRACE(::testing::Message() << c.run << " with " << spare << " pages to spare");
      testsupport::TempDir base;
      const std::string dir = base.path() + "/data";
      fs::create_directory(dir);
      TmpfsMount disk(dir, PagesOf(c.start) + spare * page);
      if (!disk.error().empty()) GTEST_SKIP() << "skipped: cannot mount a tmpfs: " << disk.error();
      WriteDataDir(dir, c.start);
      ASSERT_EQ(ReadTree(dir), c.start) << "the start does not fit";

      const testsupport::ProgramResult result = Convert(dir, c.args);
      const Tree now = ReadTree(dir);
      if (result.exit_code == 0) {
        ++whole;
        EXPECT_EQ(TreeDifference(c.result, now, false), "");
      } else {
        ++full;
        ASSERT_EQ(result.exit_code, 101) << result.std_err;
        EXPECT_EQ(OutputFault(result.exit_code, result.std_out), "");
        EXPECT_EQ(FullDiskFault(c.start, now), "");
      }
      // With room again, the plain re-run of the sequence finishes the job.
      ASSERT_TRUE(disk.Remount(std::size_t{64} << 20, false));
      for (const std::vector<std::string>& args : {std::vector<std::string>{"2"}, {}}) {
        EXPECT_EQ(Convert(dir, args).exit_code, 0);
      }
      EXPECT_EQ(TreeDifference(final, ReadTree(dir), true), "");
      if (::testing::Test::HasFailure()) return;
    }
    std::printf("%s on a full disk: %d sizes ended with 101, then %d with the whole result\n",
                c.run, full, whole);
    EXPECT_GT(full, 0);
    EXPECT_EQ(whole, 2);
  }
}

// The sanitizers' runtimes reserve far more address space than any limit here leaves, and need
// files of their own open.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A merged DDA file keeps its permission bits, written through or held: what was made private
// stays so, and no other file takes its bits.
TEST(Replace, AMergedFileKeepsItsPermissionBits) {
  namespace perm = std::filesystem;
  const std::string merged = FileOf("C0001");
  const std::string other = FileOf("C0003");
  for (const char* budget : {"0", "default"}) {
    SCOPED_TRACE(budget);
    testsupport::SetProgramVariable(
        std::string(convert::kWriteBackVariable),
        budget == std::string("0") ? std::optional<std::string>("0") : std::nullopt);
    testsupport::TempDir dir;
    WriteDataDir(dir.path(), Refs().converted);
    const auto mode = [&](const std::string& name) {
      return perm::status(dir.path() + "/" + name).permissions();
    };
    const perm::perms usual = mode(merged);
    const perm::perms owner_only = perm::perms::owner_read | perm::perms::owner_write;
    const perm::perms group_too = owner_only | perm::perms::group_read;
    perm::permissions(dir.path() + "/" + merged, owner_only);
    perm::permissions(dir.path() + "/" + other, group_too);
    const testsupport::ProgramResult result = Convert(dir.path(), {});
    testsupport::SetProgramVariable(std::string(convert::kWriteBackVariable), std::nullopt);
    ASSERT_EQ(result.exit_code, 0) << result.std_err;
    EXPECT_EQ(TreeDifference(Refs().final, ReadTree(dir.path()), false), "");
    EXPECT_EQ(mode(merged), owner_only);
    EXPECT_EQ(mode(other), group_too);
    for (const auto& [name, bytes] : Refs().final) {
      if (IsDdaFileName(name) && name != merged && name != other) {
        EXPECT_EQ(mode(name), usual) << name;
      }
    }
  }
}

// With few files allowed open, a file that cannot be opened for that is runtime error 4, never a
// missing file or one that cannot be opened; and wherever the run that writes through finishes,
// the run that holds its files finishes with the same result.
TEST(OpenFileLimit, EveryLimitEndsWithTheResultOrWith4AndTheRerunFinishes) {
  if (kSanitized) GTEST_SKIP() << "skipped: a sanitizer's runtime needs files open of its own";
  const CleanSequence sequence(SampleFiles({.clients = 30, .orders = 30, .updates = 30}));
  const Tree& final = sequence.final;
  int too_few = 0;
  for (const int files : {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 24, 32, 48, 63, 64, 80}) {
    bool written_through_finished = false;
    for (const char* budget : {"0", "default"}) {
      SCOPED_TRACE(::testing::Message() << files << " files open, budget " << budget);
      testsupport::SetProgramVariable(
          std::string(convert::kWriteBackVariable),
          budget == std::string("0") ? std::optional<std::string>("0") : std::nullopt);
      testsupport::TempDir dir;
      WriteDataDir(dir.path(), sequence.sample);
      bool finished = true;
      for (const SequenceRun& run : sequence.Runs()) {
        const testsupport::ProgramResult result =
            ConvertWithin(dir.path(), "-n " + std::to_string(files), run.args);
        if (result.exit_code == 0) {
          EXPECT_EQ(TreeDifference(run.result, ReadTree(dir.path()), false), "");
          continue;
        }
        finished = false;
        if (NeverRan(result)) break;
        ++too_few;
        ASSERT_EQ(result.exit_code, 4) << result.std_out << result.std_err;
        EXPECT_EQ(OutputFault(result.exit_code, result.std_out), "");
        for (const auto& [name, bytes] : ReadTree(dir.path())) {
          if (IsDdaFileName(name)) {
            EXPECT_EQ(DdaFileFault(bytes), "") << name;
          }
        }
        break;
      }
      if (budget == std::string("0")) {
        written_through_finished = finished;
      } else if (written_through_finished) {
        EXPECT_TRUE(finished);
      }
      testsupport::SetProgramVariable(std::string(convert::kWriteBackVariable), std::nullopt);
      for (const std::vector<std::string>& again : {std::vector<std::string>{"2"}, {}}) {
        EXPECT_EQ(Convert(dir.path(), again).exit_code, 0);
      }
      EXPECT_EQ(TreeDifference(final, ReadTree(dir.path()), true), "");
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(too_few, 0);
}

// A shortage of memory anywhere, on the program's thread or in the background, is runtime error 203
// with every file whole, never an abort: each run under an address-space limit from far too little
// to enough ends well or with 203, and the plain re-run of the sequence finishes the job.
TEST(MemoryShortage, EveryAddressSpaceLimitEndsWellOrWith203AndTheRerunFinishes) {
  if (kSanitized) GTEST_SKIP() << "skipped: a sanitizer's own reservations exceed the limits";
  const CleanSequence sequence(SampleFiles({.clients = 1500, .orders = 1500, .updates = 1500}));
  const Tree& final = sequence.final;
  int short_of_memory = 0;
  int whole = 0;
  for (const SequenceRun& c : sequence.Runs()) {
    // Below 8 MiB the program cannot even be loaded, nor an exception be made.
    for (int mib = 8; mib <= 48; mib += 2) {
      SCOPED_TRACE(::testing::Message() << c.run << " within " << mib << " MiB");
      testsupport::TempDir dir;
      WriteDataDir(dir.path(), c.start);
      const testsupport::ProgramResult result =
          ConvertWithin(dir.path(), "-v " + std::to_string(mib * 1024), c.args);
      ASSERT_EQ(result.signal, 0);
      if (NeverRan(result)) continue;
      const Tree now = ReadTree(dir.path());
      if (result.exit_code == 0) {
        ++whole;
        EXPECT_EQ(TreeDifference(c.result, now, false), "");
      } else {
        ++short_of_memory;
        ASSERT_EQ(result.exit_code, 203) << result.std_out << result.std_err;
        EXPECT_EQ(OutputFault(result.exit_code, result.std_out), "");
        for (const auto& [name, bytes] : now) {
          if (IsDdaFileName(name)) {
            EXPECT_EQ(DdaFileFault(bytes), "") << name;
          }
        }
      }
      for (const std::vector<std::string>& again : {std::vector<std::string>{"2"}, {}}) {
        EXPECT_EQ(Convert(dir.path(), again).exit_code, 0);
      }
      EXPECT_EQ(TreeDifference(final, ReadTree(dir.path()), true), "");
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("under address-space limits: %d runs ended with 203, %d whole\n", short_of_memory,
              whole);
  EXPECT_GT(short_of_memory, 0);
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace e2e
