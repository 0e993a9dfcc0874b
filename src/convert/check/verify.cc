// The comparison of the simulated runs' files with the disk's.
#include "convert/check/verify.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/check/report_text.h"
#include "convert/check/simulated_run.h"
#include "platform/name_resolving_env.h"
#include "platform/whole_file_io.h"

namespace convert {
namespace {

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWhole(platform::Env& env, std::string_view name) {
  std::string bytes;
  if (!platform::ReadWholeFile(env, name, &bytes).ok()) return std::nullopt;
  return bytes;
}

// The entries of a DDA table's text, in order: key (columns 1-30) and name (from column 41),
// trailing blanks removed, as the lookup reads them.
std::vector<std::pair<std::string, std::string>> Entries(const std::optional<std::string>& table) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!table) return entries;
  std::string_view rest(*table);
  // A Ctrl-Z ends the table's text, so bytes after it give no entry.
  while (!rest.empty() && rest[0] != '\x1a') {
    const std::size_t end = rest.find_first_of("\r\n\x1a");
    // Only the first 255 characters of a line count. On a last line without a line end, end is
    // npos and the cut still holds.
    const std::string_view line = rest.substr(0, std::min<std::size_t>(end, 255));
    if (end == std::string_view::npos) {
      rest = {};
    } else if (rest[end] == '\x1a') {
      // The mark stays at the front of rest: the line before it is still taken, then the loop's
      // test stops there.
      rest.remove_prefix(end);
    } else {
      // CR LF is one line end of two characters; a lone CR or a lone LF ends a line as well.
      const bool cr_lf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      rest.remove_prefix(end + (cr_lf ? 2 : 1));
    }
    if (line.empty()) continue;
    const std::string_view key = common::TrimRight(line.substr(0, 30));
    // Column 41 is offset 40, so a line of 40 characters or fewer gives an empty name, which
    // RunVerify passes over.
    const std::string_view name = line.size() > 40 ? common::TrimRight(line.substr(40)) : "";
    entries.emplace_back(key, name);
  }
  return entries;
}

// One row of the report. expected and found hold single lines, not whole files, and stay empty
// where there is no line to show. The key is empty for DDA.LST and SL.CNT.
struct Difference {
  std::string key;
  std::string name;
  std::size_t line = 0;  // from 1; 0 for a missing file
  std::string what;
  std::string expected;
  std::string found;
};

// Splits at CR LF alone, so a lone CR or LF stays inside its line. A last CR LF adds no empty
// line: a text of two lines gives two views with or without it. The views point into the caller's
// bytes, which must outlive them.
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    lines.push_back(bytes.substr(0, end));
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 2);
  }
  return lines;
}

// The first difference of `found` (the disk) from `expected` (the simulated run); nullopt when
// they are the same bytes.
std::optional<Difference> Compare(std::string key, std::string name,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& found) {
  // Two missing files are equal optionals and count as a match; past this line at most one side is
  // missing.
  if (expected == found) return std::nullopt;
  Difference d;
  d.key = std::move(key);
  d.name = std::move(name);
  if (!found) {
    d.what = "missing file";
    return d;
  }
  if (!expected) {
    d.what = "file the runs do not make";
    return d;
  }
  const std::vector<std::string_view> want = Lines(*expected);
  const std::vector<std::string_view> have = Lines(*found);
  std::size_t i = 0;
  while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
  d.line = i + 1;
  if (i < want.size() && i < have.size()) {
    d.what = "other text";
    d.expected = want[i];
    d.found = have[i];
  } else if (i < have.size()) {
    d.what = "extra lines";
    d.found = have[i];
  } else if (i < want.size()) {
    d.what = "lines missing";
    d.expected = want[i];
  } else {
    // All lines are equal here, so the files differ only in the CR LF after the last line, which
    // one side lacks.
    d.what = "other line ends";
  }
  return d;
}

}  // namespace

int RunVerify(platform::Env& disk, bool common_only, bool json) {
  platform::NameResolvingEnv disk_names(disk);
  ProgressLine progress(disk);
  RunSimulator simulator(disk);
  // Set before the first run, since a run may end the program. The progress line is cleared first
  // so that the message does not land on it. For code 255 the handler writes nothing and returns;
  // other codes end the program with 1.
  simulator.SetExitHandler([&](int code) {
    progress.Clear();
    if (code == 255) return;
    static_cast<void>(disk.WriteStandardOutput(
        "convert --verify: the runs would end the program with exit code " + std::to_string(code) +
        ": " + simulator.held().StandardOutputText()));
    disk.Exit(1);
  });
  // The order matters: the second run works over the files that the first left in memory, so it
  // can merge into DDA files that convert 2 made.
  simulator.Run(true, 0, progress);
  if (!common_only) simulator.Run(false, 0, progress);
  platform::Env& made = simulator.env();

  const std::optional<std::string> made_table = ReadWhole(made, "DDA.LST");
  const std::optional<std::string> disk_table = ReadWhole(disk_names, "DDA.LST");
  std::vector<Difference> differences;
  std::size_t compared = 0;
  std::size_t matching = 0;
  // Each call raises compared and either matching or the list of differences, so those two always
  // add up to compared.
  const auto compare = [&](std::string key, const std::string& name,
                           const std::optional<std::string>& expected,
                           const std::optional<std::string>& found) {
    ++compared;
    if (auto d = Compare(std::move(key), name, expected, found)) {
      differences.push_back(std::move(*d));
    } else {
      ++matching;
    }
  };
  compare("", "DDA.LST", made_table, disk_table);
  compare("", "SL.CNT", ReadWhole(made, "SL.CNT"), ReadWhole(disk_names, "SL.CNT"));
  std::set<std::string, std::less<>> names;
  // The simulated table goes first, so a name in both tables is reported with the simulated
  // entry's key. A name in the disk's table alone is still compared, and a missing table gives no
  // entries.
  for (const auto* table : {&made_table, &disk_table}) {
    for (auto& [key, name] : Entries(*table)) {
      // A file named by several entries is compared once, under the first key. Names are told
      // apart by exact spelling, case included.
      if (name.empty() || !names.insert(name).second) continue;
      compare(key, name, ReadWhole(made, name), ReadWhole(disk_names, name));
    }
  }

  std::string out;
  const std::string what = common_only ? "convert 2" : "convert 2, then convert,";
  if (json) {
    std::vector<std::string> items;
    for (const Difference& d : differences) {
      items.push_back(JsonObject()
                          .AddString("key", d.key)
                          .AddString("name", d.name)
                          .AddNumber("line", static_cast<std::int64_t>(d.line))
                          .AddString("difference", d.what)
                          .AddString("expected", d.expected)
                          .AddString("found", d.found)
                          .Close());
    }
    out = JsonObject()
              .AddString("command", common_only ? "verify 2" : "verify")
              .AddNumber("files", static_cast<std::int64_t>(compared))
              .AddNumber("matching", static_cast<std::int64_t>(matching))
              .AddNumber("differing", static_cast<std::int64_t>(differences.size()))
              .Add("differences", JsonArray(items))
              .Close() +
          "\n";
  } else {
    out = "convert --verify: " + what + " acted out in memory and compared with the disk.\n" +
          Grouped(matching) + " of " + Grouped(compared) + " files match; " +
          Grouped(differences.size()) + " differ.\n";
    if (!differences.empty()) {
      TextTable table({"key", "name", "line", "difference", "expected", "found"},
                      {false, false, true, false, false, false});
      for (const Difference& d : differences) {
        table.AddRow({d.key, d.name, d.line == 0 ? "-" : std::to_string(d.line), d.what, d.expected,
                      d.found});
      }
      out += "\n" + table.Render("  ");
    }
  }
  // Written through disk, not the simulator, whose writes stay in memory. A failed write does not
  // change the result, which rests on the comparison alone.
  static_cast<void>(disk.WriteStandardOutput(out));
  return differences.empty() ? 0 : 1;
}

}  // namespace convert
