// Sample data, directory snapshots, the DDA file shape and the stop checks, and child runs.
#include "tests/e2e/stop_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>

#include "convert/driver/conversion_run.h"
#include "convert/state/run_state.h"
#include "platform/whole_file_io.h"
#include "storage/file_replacer.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/temp_dir.h"
#include "tools/sample_data.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sample_data::CommonListLine;
using sample_data::CrLfLines;
using sample_data::DataListLine;
using sample_data::TranslationLine;

constexpr std::string_view kNames[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Evans"};

// Pads to four digits, so Key(7) is "C0007". The size test keeps the unsigned subtraction from
// wrapping once n has more than four digits: Key(12345) is "C12345", which just fills the
// six-character key fields.
std::string Key(int n) {
  std::string digits = std::to_string(n);
  return "C" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Both separators alike, ASCII letters without regard to case.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c == '\\') c = '/';
    // Folding goes to upper case, so anything compared with a folded name must itself be in upper
    // case and use "/".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Only `name` is folded here. The suffix is compared as given, so it must come already in upper
// case: ".DDA" can match, ".dda" never would.
bool EndsWithFolded(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && Folded(name.substr(name.size() - suffix.size())) == suffix;
}

bool InDdaDirectory(std::string_view name) {
  // The separator belongs to the prefix, so "dda\1.dda" is inside, while a sibling such as
  // "DDAX/1.DDA" and the bare name "DDA" are not.
  const std::string prefix = Folded(std::string(kDdaDirectory) + "/");
  return Folded(name).starts_with(prefix);
}

std::string TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// The lines of `text` that end with CR LF, without it; a last line without one is left out.
std::vector<std::string_view> CompleteLines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb" gives just "a".
  std::vector<std::string_view> lines;
  for (std::size_t end = text.find("\r\n"); end != std::string_view::npos;
       end = text.find("\r\n")) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// The file of `tree` that `name` names as convert would find it: either separator, without regard
// to case. Null when there is none.
const std::string* FindFile(const Tree& tree, std::string_view name) {
  const std::string folded = Folded(name);
  for (const auto& entry : tree) {
    if (Folded(entry.first) == folded) return &entry.second;
  }
  return nullptr;
}

// The names that the complete entry lines of the DDA table of `tree` give (columns 41 on, trailing
// blanks removed), in file order; empty when there is no table.
std::vector<std::string> DdaTableNames(const Tree& tree) {
  std::vector<std::string> names;
  const std::string* table = FindFile(tree, "DDA.LST");
  if (table == nullptr) return names;
  for (const std::string_view line : CompleteLines(*table)) {
    // Column 41 is index 40. A line too short to reach it still yields an entry, an empty name, so
    // NamedFiles reports it as unknown instead of passing over it.
    names.push_back(line.size() > 40 ? TrimRight(line.substr(40)) : "");
  }
  return names;
}

// Folded name -> the name in the tree.
std::map<std::string, std::string> FoldedNames(const Tree& tree) {
  std::map<std::string, std::string> names;
  // When two names differ just in case, emplace keeps the first in map order, the same one that
  // FindFile would return.
  for (const auto& entry : tree) names.emplace(Folded(entry.first), entry.first);
  return names;
}

// The names in `tree` of the files that the DDA table of `tree` names, and the entries that name
// no file of it.
std::set<std::string> NamedFiles(const Tree& tree, std::vector<std::string>* unknown) {
  const std::map<std::string, std::string> folded = FoldedNames(tree);
  std::set<std::string> named;
  for (const std::string& entry : DdaTableNames(tree)) {
    const auto it = folded.find(Folded(entry));
    if (it != folded.end()) {
      // The name goes in as the tree spells it, not as the table does, so callers can use it
      // directly as a key of the same tree.
      named.insert(it->second);
    } else if (unknown != nullptr) {
      unknown->push_back(entry);
    }
  }
  return named;
}

std::string Clients(const SampleShape& shape, testsupport::DbtBuilder& memo) {
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "ID", 6).Field('C', "NAME", 20).Field('M', "NOTE", 10);
  for (int i = 1; i <= shape.clients; ++i) {
    std::string note;
    // Records 1, 4, 7 and so on get a memo text; the others keep an empty NOTE. Each AddText
    // changes `memo`, so the memo file can be built only after this function has returned.
    if (i % 3 == 1) {
      note = std::to_string(memo.AddText("Note " + std::to_string(i) + "\r\nsecond   \x8d\nline"));
    }
    const std::string name = std::string(kNames[static_cast<std::size_t>(i) % std::size(kNames)]) +
                             " " + std::to_string(i);
    // Records 5, 16, 27 and so on are deleted, so a shape with fewer than five clients has none.
    // Record 16 is both deleted and has a memo text.
    table.Record({Key(i), name, note}, /*deleted=*/i % 11 == 5);
  }
  return table.Build();
}

std::string Orders(const SampleShape& shape) {
  testsupport::DbfBuilder table;
  table.Field('C', "CLIENT", 6).Field('C', "ITEM", 10).Field('N', "QTY", 4);
  // A quarter more keys than the clients have, so that the orders make DDA files of their own.
  const int keys = shape.clients + shape.clients / 4 + 1;
  for (int j = 1; j <= shape.orders; ++j) {
    // Every thirteenth quantity is blank, while j = 50 gives "0", so a large enough table holds
    // both blank and zero quantities.
    const std::string quantity = j % 13 == 0 ? "" : std::to_string(j % 50);
    // With 40 clients there are 40 + 10 + 1 = 51 keys, and j = 1, 2, 3 give C0038, C0024 and
    // C0010. As 37 is prime, the steps visit every key before one repeats, unless the number of
    // keys is a multiple of 37.
    table.Record({Key(1 + (j * 37) % keys), "ITEM" + std::to_string(j % 97), quantity});
  }
  return table.Build();
}

std::string Updates(const SampleShape& shape) {
  testsupport::DbfBuilder table;
  // QTY comes before CLIENT here, unlike in ORDERS, so the field numbers in UPDATES.TNT are 1 for
  // QTY, 2 for CLIENT and 3 for ITEM. A change of this order must be made there too.
  table.Field('N', "QTY", 4).Field('C', "CLIENT", 6).Field('C', "ITEM", 10);
  // Half again as many keys as the clients have: some have no DDA file and are skipped.
  const int keys = shape.clients + shape.clients / 2 + 3;
  for (int j = 1; j <= shape.updates; ++j) {
    // Quantities start at 101, while those of ORDERS stay below 50, so a quantity written by an
    // update can be told from one that was there before.
    const std::string quantity = j % 7 == 0 ? "" : std::to_string(100 + j);
    // The product is taken before the remainder. With 40 clients there are 63 keys: j = 1 gives
    // C0001 and j = 14 gives 65 % 63 = 2, so C0003. ORDERS reaches no further than C0051, so C0052
    // to C0063 belong to UPDATES alone.
    table.Record({quantity, Key(1 + (j - 1) * 5 % keys), "NEW" + std::to_string(j)},
                 /*deleted=*/j % 17 == 3);
  }
  return table.Build();
}

// The translation-table lines that map `field` to `copies` DDA lines from `first` on.
std::vector<std::string> Mapping(char section, int field, int first, int copies,
                                 std::string_view marker = "") {
  std::vector<std::string> lines;
  for (int line = first; line < first + copies; ++line) {
    lines.push_back(TranslationLine(section, std::to_string(field), std::to_string(line)));
  }
  if (!marker.empty())
    lines.push_back(TranslationLine(section, std::to_string(field), "-", marker));
  return lines;
}

std::string Table(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const std::vector<std::string>& part : parts)
    lines.insert(lines.end(), part.begin(), part.end());
  return CrLfLines(lines);
}

// These suites write and rewrite thousands of small files, which a memory file system does several
// times faster than a disk: unless TMPDIR names a place, their temporary directories go there.
const bool kTemporaryFilesInMemory = [] {
  constexpr char kMemory[] = "/dev/shm";
  // setenv is reached only when TMPDIR is unset and the directory can be written, and its last
  // argument of 0 would keep an existing value anyway. The variable stays in the environment, so
  // child processes inherit it.
  return std::getenv("TMPDIR") == nullptr && access(kMemory, W_OK) == 0 &&
         setenv("TMPDIR", kMemory, 0) == 0;
}();

}  // namespace

// Under AddressSanitizer these suites fork thousands of children, and each fork copies the page
// tables of all the memory freed memory waits in: a smaller quarantine keeps forks cheap. (Unused
// in other builds.)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

Tree SampleFiles(const SampleShape& shape) {
  Tree tree;
  testsupport::DbtBuilder memo;
  tree["CLIENTS.DBF"] = Clients(shape, memo);
  // This must follow the call of Clients, which adds the texts to `memo`; built earlier, the memo
  // file would lack them.
  tree["CLIENTS.DBT"] = memo.Build();
  tree["ORDERS.DBF"] = Orders(shape);
  tree["UPDATES.DBF"] = Updates(shape);
  tree["Common.lst"] =
      CrLfLines({"* forms of the common run", CommonListLine("CLIENTS.DBF", "1", "1"),
                 CommonListLine("ORDERS.DBF", "2")});
  const int copies = shape.copies;
  tree["common.tbl"] = Table({Mapping('1', 2, 1, copies),
                              Mapping('1', 3, 100, copies),
                              {"* orders"},
                              Mapping('2', 2, 200, copies),
                              Mapping('2', 3, 300, copies)});
  tree["Data.Lst"] = CrLfLines({DataListLine("UPDATES.TNT", "UPDATES.DBF")});
  // The quantities go to the lines from 300 on that ORDERS fills as well, so an update meets
  // existing lines there, while its items get lines of their own from 400.
  tree["UPDATES.TNT"] = Table(
      {Mapping('1', 1, 300, copies), Mapping('1', 2, 0, 0, "X"), Mapping('1', 3, 400, copies)});
  return tree;
}

void WriteDataDir(const std::string& dir, const Tree& tree) {
  // Made even when the tree holds no file below it, since a tree lists files alone and cannot show
  // an empty directory.
  fs::create_directories(fs::path(dir) / kDdaDirectory);
  for (const auto& [name, bytes] : tree) {
    const fs::path path = fs::path(dir) / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. Files already
    // in the directory but not in the tree stay; for an exact copy, call ClearDir first, as Forget
    // does.
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

void PutDataDir(testsupport::FakeEnv& env, const Tree& tree) {
  if (!env.DirectoryExists(kDdaDirectory)) (void)env.MakeDirectory(kDdaDirectory);
  for (const auto& [name, bytes] : tree) env.WriteFile(name, bytes);
}

void ClearDir(const std::string& dir) {
  // Removes the entries and not the directory itself, so a process that has it as its current
  // directory can go on using it.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

Tree ReadTree(const std::string& dir) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are skipped, so two trees compare equal even if one directory has an extra empty
    // subdirectory.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    tree[fs::relative(entry.path(), dir).generic_string()] = {std::istreambuf_iterator<char>(in),
                                                              std::istreambuf_iterator<char>()};
  }
  return tree;
}

Tree TreeOf(const testsupport::FakeEnv& env) {
  Tree tree;
  for (const std::string& name : env.FileNames()) tree[name] = *env.ReadFile(name);
  return tree;
}

bool IsDdaFileName(std::string_view name) {
  return InDdaDirectory(name) && EndsWithFolded(name, ".DDA");
}

// Unlike IsDdaFileName this does not ask for the DDA directory, so a temporary file anywhere in
// the tree counts.
bool IsTemporaryName(std::string_view name) { return EndsWithFolded(name, ".DD$"); }

std::string DdaFileFault(std::string_view bytes) {
  if (bytes.empty()) return "empty";
  // This has to come before the split, because CompleteLines would silently drop an unfinished
  // last line.
  if (!bytes.ends_with("\r\n")) return "the last line has no CR LF";
  const std::vector<std::string_view> lines = CompleteLines(bytes);
  long previous = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    // The split consumed every CR LF pair, so a CR or LF still inside a line stands alone.
    if (line.find_first_of("\r\n") != std::string_view::npos) return where + "a stray CR or LF";
    if (i == 0) {
      if (line.empty()) return where + "an empty key line";
      continue;
    }
    const std::size_t digits = line.find_first_not_of("0123456789");
    // The order matters: an empty line gives npos and stops before line[0] is read. npos also
    // catches a line of digits alone, and the '0' test refuses "0" and "007". At most five digits
    // pass, so stol below cannot overflow.
    if (digits == 0 || digits == std::string_view::npos || line[0] == '0' || digits > 5) {
      return where + "no line number";
    }
    const long number = std::stol(std::string(line.substr(0, digits)));
    if (number > 15000) return where + "a line number above 15000";
    // `previous` starts at 0 and equality fails as well, so a repeated number is refused like a
    // descending one.
    if (number <= previous) return where + "a line number out of order";
    // For "12 x" the blank is at index 2 and the size is 4, which passes. "12 " has size 3, just
    // the number and its blank, so it has no value.
    if (line[digits] != ' ' || line.size() == digits + 1) return where + "no value";
    previous = number;
  }
  return "";
}

void DdaFileStates::Add(const std::string& name, const std::string& bytes) {
  std::vector<std::string>& states = states_[name];
  // Each state is kept once, in order of first appearance. First relies on that order, and a file
  // that returns to an earlier state adds nothing to Count.
  if (std::find(states.begin(), states.end(), bytes) == states.end()) states.push_back(bytes);
}

void DdaFileStates::AddAll(const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    if (IsDdaFileName(name)) Add(name, bytes);
  }
}

bool DdaFileStates::Holds(const std::string& name, const std::string& bytes) const {
  const auto it = states_.find(name);
  return it != states_.end() &&
         std::find(it->second.begin(), it->second.end(), bytes) != it->second.end();
}

const std::string* DdaFileStates::First(const std::string& name) const {
  const auto it = states_.find(name);
  // front() needs a non-empty list, which holds because Add, the one place that makes an entry,
  // puts a state into it at once. A later Add for the same name may move the strings, so the
  // pointer should not be kept across one.
  return it == states_.end() ? nullptr : &it->second.front();
}

std::size_t DdaFileStates::Count() const {
  std::size_t count = 0;
  for (const auto& entry : states_) count += entry.second.size();
  return count;
}

platform::IoStatus DdaStateRecorder::Rename(std::string_view from, std::string_view to) {
  const bool dda = IsDdaFileName(to);
  // The bytes about to be replaced can be read only before the rename. The second note, taken
  // after success, records what took their place.
  if (dda) Note(to);
  const platform::IoStatus status = target().Rename(from, to);
  if (dda && status.ok()) Note(to);
  return status;
}

platform::IoStatus DdaStateRecorder::Exchange(std::string_view first, std::string_view second) {
  const std::string_view names[] = {first, second};
  for (const std::string_view name : names) {
    if (IsDdaFileName(name)) Note(name);
  }
  const platform::IoStatus status = target().Exchange(first, second);
  // After a successful swap each name holds the other's bytes, so both are read again; a name that
  // is not a DDA file's, such as that of a temporary file, is skipped.
  for (const std::string_view name : names) {
    if (IsDdaFileName(name) && status.ok()) Note(name);
  }
  return status;
}

void DdaStateRecorder::Note(std::string_view name) {
  std::string bytes;
  // Reads through the target, beneath this wrapper. A file that cannot be read, such as one that
  // does not exist before its first rename, adds no state.
  if (platform::ReadWholeFile(target(), name, &bytes).ok()) states_.Add(std::string(name), bytes);
}

std::string StopFault(const Tree& before, const Tree& now, const DdaFileStates& states,
                      bool common_mode, StopKind kind) {
  std::string faults;
  const auto fault = [&faults](const std::string& text) { faults += text + "\n"; };
  for (const auto& entry : before) {
    if (IsDdaFileName(entry.first) && now.count(entry.first) == 0) {
      fault("missing " + entry.first);
    }
  }
  std::vector<std::string> unknown;
  const std::set<std::string> named = NamedFiles(now, &unknown);
  for (const std::string& entry : unknown) fault("the DDA table names a missing " + entry);
  int being_written = 0;
  int temporary = 0;
  for (const auto& [name, bytes] : now) {
    if (IsTemporaryName(name)) ++temporary;
    // Temporary files end in ".DD$", so they are only counted above and never measured against the
    // states.
    if (!IsDdaFileName(name) || states.Holds(name, bytes)) continue;
    const std::string* first = states.First(name);
    // If the first state has 120 bytes, a new file with exactly its first 50 passes, and so does
    // an empty one. The same 50 bytes are a fault if the file was there before, if the DDA table
    // names it, after a break, or in data mode.
    const bool new_file_being_written =
        common_mode && kind == StopKind::kCut && before.count(name) == 0 && first != nullptr &&
        bytes.size() < first->size() && first->starts_with(bytes) && named.count(name) == 0;
    if (new_file_being_written) {
      ++being_written;
    } else {
      // The shape is only a hint for the reader of the message: a well-formed file is still a
      // fault when its bytes match no recorded state.
      fault(name + " holds no whole state (" + std::to_string(bytes.size()) +
            " bytes; shape: " + DdaFileFault(bytes) + ")");
    }
  }
  // The write-back writes its new files two at a time.
  if (being_written > 2) fault(std::to_string(being_written) + " new files partly written");
  // A cut may leave the temporary files of the replacements under way: those of the batches of
  // the write-back, or the merge's one.
  const int temporaries_left =
      kind == StopKind::kCut ? 4 * static_cast<int>(storage::FileReplacer::Options().batch) + 1 : 0;
  // With a batch of 8, for example, a cut could leave up to 4 * 8 + 1 = 33 temporary files; after
  // a break even one is a fault.
  if (temporary > temporaries_left) fault(std::to_string(temporary) + " temporary files");
  return faults;
}

std::string ConsistencyFault(const Tree& now) {
  std::string faults;
  std::vector<std::string> unknown;
  // Only files that the table names are examined, so a partial file without an entry is no fault
  // here, whereas StopFault looks at every DDA file.
  for (const std::string& name : NamedFiles(now, &unknown)) {
    const std::string shape = DdaFileFault(now.at(name));
    if (!shape.empty()) faults += name + ": " + shape + "\n";
  }
  for (const std::string& entry : unknown)
    faults += "the DDA table names a missing " + entry + "\n";
  return faults;
}

std::string FullDiskFault(const Tree& start, const Tree& now) {
  // An entry is a key of 1 to 30 characters, blanks, then a name such as DDA\00000012.DDA with a
  // backslash, and CR LF. The pattern leaves the number of blanks open; ConsistencyFault finds a
  // misplaced name, because it cuts the line at column 41.
  static const std::regex kEntry("[^\r\n]{1,30} *DDA\\\\[0-9]{8}\\.DDA\r\n");
  std::string faults = ConsistencyFault(now);
  for (const auto& [name, bytes] : now) {
    if (IsTemporaryName(name)) faults += "left " + name + "\n";
    if (!EndsWithFolded(name, "DDA.LST") || InDdaDirectory(name)) continue;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find("\r\n", at);
      // A tail without CR LF is taken up to the end of the file, so an entry cut short reaches the
      // pattern and fails it. CompleteLines would have left it out.
      const std::size_t next = end == std::string::npos ? bytes.size() : end + 2;
      const std::string line = bytes.substr(at, next - at);
      if (line.size() <= 40 || !std::regex_match(line, kEntry)) {
        faults += "not a whole entry of " + name + ": " + line + "\n";
      }
      at = next;
    }
  }
  for (const auto& entry : start) {
    if (IsDdaFileName(entry.first) && now.count(entry.first) == 0) {
      faults += "lost " + entry.first + "\n";
    }
  }
  return faults;
}

std::string TreeDifference(const Tree& reference, const Tree& now, bool unnamed_dda_files_allowed) {
  std::string differences;
  for (const auto& [name, bytes] : reference) {
    const auto it = now.find(name);
    if (it == now.end()) {
      differences += "missing " + name + "\n";
    } else if (it->second != bytes) {
      differences += "different " + name + "\n";
    }
  }
  // Entries that name no file are not wanted here, hence the null pointer.
  const std::set<std::string> named = NamedFiles(now, nullptr);
  for (const auto& entry : now) {
    if (reference.count(entry.first) != 0) continue;
    // The directory alone decides, whatever the file's ending. Files added elsewhere are reported
    // even when unnamed files are allowed.
    if (unnamed_dda_files_allowed && InDdaDirectory(entry.first) && named.count(entry.first) == 0) {
      continue;
    }
    differences += "added " + entry.first + "\n";
  }
  return differences;
}

std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = console.find('\n'); end != std::string::npos;
       end = console.find('\n', start)) {
    // Only the line feed is removed, and text after the last one is left out: "a\nb" gives "a".
    lines.push_back(console.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool HasLine(const std::string& console, const std::string& line) {
  const std::vector<std::string> lines = ConsoleLines(console);
  // Compares whole lines, so a longer line that merely contains the text does not count.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> ProgressOf(const std::string& console, const std::string& table) {
  std::vector<std::string> progress;
  bool in_form = false;
  for (const std::string& line : ConsoleLines(console)) {
    if (line.starts_with("*** Processing file ")) {
      // Each heading decides anew, so the heading of another table ends the collection, and a
      // second pass over the same table adds to it.
      in_form = line == "*** Processing file " + table + " ***";
    } else if (in_form && line.starts_with("Record:")) {
      progress.push_back(line);
    }
  }
  return progress;
}

namespace {

bool IsFatalNumber(int code) {
  return code == 2 || code == 3 || code == 4 || code == 5 || code == 100 || code == 101 ||
         code == 106 || code == 203;
}

}  // namespace

std::string OutputFault(int code, const std::string& std_out) {
  if (!IsFatalNumber(code)) return std_out.empty() ? "" : "unexpected output " + std_out;
  // Room for three digits and the terminating zero, enough since only the fatal numbers, at most
  // 203, get here. Code 2 becomes "002".
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  const std::regex fatal(std::string("Runtime error ") + number +
                         " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  // regex_match must cover the entire output, so any text before or after the message is a fault
  // too. The address may be any two groups of four upper-case hexadecimal digits.
  return std::regex_match(std_out, fatal) ? "" : "not the fatal message of " + std::string(number);
}

std::string FileFault(const FileIs& want, const Tree& before, const Tree& clean, const Tree& now) {
  // An absent file becomes an empty optional. Two of them compare equal, so kAsBefore and kAsClean
  // also hold for a file absent on both sides.
  const auto bytes = [](const Tree& tree, const std::string& name) {
    const auto it = tree.find(name);
    return it == tree.end() ? std::optional<std::string>() : it->second;
  };
  const std::optional<std::string> got = bytes(now, want.name);
  bool right = false;
  switch (want.is) {
    case FileIs::kAsBefore:
      right = got == bytes(before, want.name);
      break;
    case FileIs::kAsClean:
      right = got == bytes(clean, want.name);
      break;
    case FileIs::kAbsent:
      right = !got;
      break;
    case FileIs::kKeyLine:
      // The CR LF is part of the comparison, so the key "C0001" does not match a first line
      // "C00012".
      right = got && got->starts_with(want.text + "\r\n");
      break;
    case FileIs::kBytes:
      // An absent file never equals a text, not even an empty one.
      right = got == want.text;
      break;
    case FileIs::kUnnamed: {
      const std::vector<std::string> names = DdaTableNames(now);
      std::string entry = want.name;
      // The tree spells paths with "/", the DDA table with "\", so the name is converted before
      // the search.
      std::replace(entry.begin(), entry.end(), '/', '\\');
      right = got && std::find(names.begin(), names.end(), entry) == names.end();
      break;
    }
  }
  return right ? "" : want.name + " is not as it should be: " + (got ? *got : "(absent)") + "\n";
}

int FailureCount() {
  // Passing assertions record no part, so an unchanged count across a case means that nothing
  // failed in it. Call it only while a test runs, as current_test_info() is null otherwise.
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

int RunConvert(platform::Env& env, std::span<const std::string_view> args,
               std::size_t memory_bytes) {
  const auto state = std::make_unique<convert::RunState>();
  state->FormMemoryBytes = memory_bytes;
  return convert::RunConversion(env, *state, args);
}

int RunSequence(platform::Env& env) {
  constexpr std::string_view kCommonMode[] = {"2"};
  const int common = RunConvert(env, kCommonMode);
  // Data mode works on the DDA files that common mode made, so it does not start after a failure.
  if (common != 0) return common;
  return RunConvert(env, {});
}

// The snapshot is of the current directory at this moment, so the object must be built after the
// child has changed to the data directory.
DurableOnlyEnv::DurableOnlyEnv(platform::Env& target)
    : EnvWrapper(target), durable_(ReadTree(".")) {}

platform::IoStatus DurableOnlyEnv::SyncFileSystem(std::string_view dir) {
  const platform::IoStatus synced = target().SyncFileSystem(dir);
  // A failed sync leaves the earlier snapshot in force. After a successful one the whole current
  // directory is read again, whatever `dir` was.
  if (synced.ok()) durable_ = ReadTree(".");
  return synced;
}

void DurableOnlyEnv::Exit(int code) {
  // Must come first, since the target's Exit ends the process and nothing after it would run.
  Forget();
  target().Exit(code);
  std::abort();  // the compiler cannot see through the virtual call that it never returns
}

void DurableOnlyEnv::Forget() {
  // Clearing first also removes files created since the last sync. Both steps go straight to the
  // file system and not through the Env below, so nothing stacked there sees them.
  ClearDir(".");
  WriteDataDir(".", durable_);
}

void ChildExitEnv::Exit(int code) {
  // _Exit does not flush the stdio buffers, so without this line buffered output would be lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

testsupport::ProgramResult RunInChild(const std::string& dir, const std::function<int()>& body) {
  testsupport::ProgramResult result;
  // The captured output goes to a directory of its own, so it does not show up among the files of
  // `dir`.
  testsupport::TempDir scratch;
  const std::string out_path = scratch.path() + "/out";
  const std::string err_path = scratch.path() + "/err";
  // Text still buffered at the fork would exist in both processes, and the child's flush would
  // write it a second time, into the captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The output files are opened before chdir, so their paths are resolved against the parent's
    // current directory. Any failure here ends the child with 127 before `body` has run.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
      std::_Exit(127);
    }
    const int code = body();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (pid < 0) return result;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated on EINTR; giving up would leave `status`
  // unset and the child unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only the low eight bits of an exit code reach the parent: 300 would arrive as 44. A child
  // killed by a signal sets `signal` and leaves `exit_code` at its default.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const Tree output = ReadTree(scratch.path());
  // The file may be absent when the child failed before opening it, and at() would then throw.
  result.std_out = output.count("out") != 0 ? output.at("out") : "";
  result.std_err = output.count("err") != 0 ? output.at("err") : "";
  return result;
}

PosixStack::PosixStack(DdaFileStates* states) {
  // The stack is built from the bottom up. Each layer holds a reference to the one below, and the
  // members are declared in the same order, so destruction takes the upper layers away first.
  platform::Env* below = &exit_;
  if (states != nullptr) {
    recorder_ = std::make_unique<DdaStateRecorder>(exit_, *states);
    below = recorder_.get();
  }
  names_ = std::make_unique<storage::NameResolvingEnv>(*below);
}

std::size_t PagesOf(const Tree& tree) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t bytes = 0;
  // Rounds each file up to whole pages: with pages of 4096 bytes, 1 byte takes 4096, 4096 bytes
  // take 4096 and 4097 take 8192. An empty file adds nothing, and the result is in bytes, not
  // pages.
  for (const auto& entry : tree) bytes += (entry.second.size() + page - 1) / page * page;
  return bytes;
}

}  // namespace e2e
