// Fuzz target: the input as the DDA table "DDA.LST". Lookups through the index are compared with
// a plain scan of the table as it then stands, before and after entries are registered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/dda/dda_table.h"
#include "convert/linestore/field_value.h"
#include "fuzz/fuzz_support.h"
#include "storage/name_resolving_env.h"
#include "testing/dda_record.h"

namespace {

using fuzz::Require;

constexpr std::string_view kTableFile = "DDA.LST";
constexpr std::size_t kKeyLength = convert::dda_entry::kKeyLength;
constexpr std::size_t kNameColumn = convert::dda_entry::kNameColumn;
constexpr std::size_t kNameBound = convert::kDdaFileNameBound;
constexpr char kCtrlZ = common::kCtrlZByte;

class TableRun {
 public:
  explicit TableRun(std::optional<std::string_view> table) {
    if (table) fake_.WriteFile(kTableFile, *table);
  }

  // The entry name for the key value `value`, as a scan of the table file finds it: the first
  // line whose first 30 characters, trailing blanks removed, equal the key's first 30.
  std::optional<std::string> Scan(std::string_view value) {
    const std::string_view key = convert::RecordKeyOf(value).substr(0, kKeyLength);
    std::unique_ptr<common::TextReader> reader;
    if (!common::TextReader::Open(env_, kTableFile, common::EndMark::kTrailingCtrlZ, &reader)
             .ok()) {
      return std::nullopt;
    }
    while (!reader->AtEnd()) {
      const std::string_view line = reader->ReadLine();
      if (common::TrimRight(line.substr(0, kKeyLength)) != key) continue;
      const std::string_view name = line.size() > kNameColumn
                                        ? common::TrimRight(line.substr(kNameColumn))
                                        : std::string_view();
      return std::string(name.substr(0, kNameBound));
    }
    return std::nullopt;
  }

  // FindDdaFile for the key value `value`, checked against Scan; gives the name found.
  std::optional<std::string> Find(std::string_view value) {
    record_.SetField(1, value);
    const bool empty_key = convert::RecordKeyOf(value).empty();
    const bool table_existed = TableBytes().has_value();
    const bool found = convert::FindDdaFile(env_, record_.state, record_.index, 1);
    Require(record_.state.RunStatus == convert::dda_status::kOk, "the lookup succeeds");
    if (empty_key) {
      Require(!found && TableBytes().has_value() == table_existed,
              "an empty key matches nothing and leaves the table alone");
      return std::nullopt;
    }
    Require(TableBytes().has_value(), "a lookup leaves a table behind");
    const std::optional<std::string> expected = Scan(value);
    Require(found == expected.has_value(), "the index finds what a scan finds");
    if (!found) {
      Require(record_.state.DdaFileName == "*.DDA", "no match leaves *.DDA");
      return std::nullopt;
    }
    Require(record_.state.DdaFileName == *expected, "the index gives the first entry's name");
    return *expected;
  }

  // RegisterDdaFile, then the entry must be found: with its own name when no earlier entry has the
  // key, with the earlier entry's name otherwise. An entry joins the table's last line when that
  // has no line end, and a key or name holding a line end or Ctrl-Z makes lines of its own: then
  // only the comparison with the scan holds.
  void Register(std::string_view key, std::string_view name) {
    const std::string before = TableBytes().value_or("");
    const std::optional<std::string> earlier = Find(key);
    convert::RegisterDdaFile(env_, record_.state, record_.index, key, name);
    Require(record_.state.RunStatus == convert::dda_status::kOk, "the entry is appended");
    const std::optional<std::string> now = Find(key);

    std::string_view content = before;
    while (!content.empty() && content.back() == kCtrlZ) content.remove_suffix(1);
    const bool apart = content.empty() || content.back() == '\r' || content.back() == '\n';
    const auto plain = [](std::string_view text) {
      return text.find_first_of("\r\n\x1a") == std::string_view::npos;
    };
    const std::string_view cut_key = convert::RecordKeyOf(key).substr(0, kKeyLength);
    if (!apart || !plain(key) || !plain(name.substr(0, kNameBound)) || cut_key.empty() ||
        cut_key.back() == ' ') {
      return;
    }
    const std::string own(common::TrimRight(name.substr(0, kNameBound).substr(0, kNameColumn)));
    Require(now.has_value() && *now == earlier.value_or(own), "the registered key is found");
  }

 private:
  // The table's bytes, found as the program finds it ("DDA.lst" names it too); nullopt when
  // there is none.
  std::optional<std::string> TableBytes() {
    std::unique_ptr<platform::ReadableFile> file;
    if (!env_.OpenForReading(kTableFile, &file).ok()) return std::nullopt;
    std::uint64_t size = 0;
    Require(file->Size(&size).ok(), "the table's size is known");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t delivered = 0;
    Require(
        file->ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, &delivered)
                .ok() &&
            delivered == bytes.size(),
        "the table reads whole");
    return bytes;
  }

  fuzz::FuzzEnv fake_;
  storage::NameResolvingEnv env_{fake_};
  convert::DdaRecord record_;
};

// The keys to look up: the first 30 characters of the table's first lines, as they are and cut
// shorter, so that lookups meet entries; and keys that no table of few bytes holds.
std::vector<std::string> KeysFor(std::string_view table) {
  std::vector<std::string> keys = {"A100", "  A100", std::string(40, 'K'), "", "   "};
  std::size_t start = 0;
  for (int i = 0; i < 4 && start < table.size(); ++i) {
    const std::size_t end = std::min(table.find_first_of("\r\n", start), table.size());
    const std::string_view line = table.substr(start, end - start);
    keys.emplace_back(line.substr(0, kKeyLength));
    keys.emplace_back(line.substr(0, kKeyLength / 2));
    keys.emplace_back(line);
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table = fuzz::AsText({data, size});
  // An empty input stands for a table that is not there.
  TableRun run(table.empty() ? std::nullopt : std::optional<std::string_view>(table));
  const std::vector<std::string> keys = KeysFor(table);
  for (const std::string& key : keys) run.Find(key);
  run.Register("NEW-KEY", "DDA\\00012345.DDA");
  run.Register(keys.back(), std::string(70, 'N'));
  run.Register(keys[keys.size() / 2], "");
  for (const std::string& key : keys) run.Find(key);
  return 0;
}
