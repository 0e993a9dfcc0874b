// make_bench_data [--installation] DIR [RECORDS [MERGES_PER_KEY]]: writes a large data directory
// for timing convert, in one of two shapes.
//
// The default shape: one record per key is in the form PEOPLE, listed in "Common.lst", so that
// `convert 2` creates one DDA file per key and nothing else; the rest, MERGES_PER_KEY (default 3)
// records per key, are in three forms listed in "DATA.LST", so that every record of `convert` is a
// merge into an existing DDA file. They come in rounds, each naming every key once in a scattered
// order, and fill the forms in turn: with 3 merges per key, VISITS holds the first merge of every
// key, ORDERS the second and PAYMENT the third. PEOPLE and VISITS carry memo fields.
//
// --installation: shaped like a real installation, memo-heavy. Four forms of RECORDS / 4 records
// each, a few deleted, each listed in both "Common.lst" and "DATA.LST" (so every record is read
// twice); six fields per form (character fields of 10 to 80 bytes, numeric, date and logical
// fields, memo fields: one in each of two forms, two in a third), most memo texts one or two
// blocks; RECORDS / 4 keys drawn at random for every record, so that a key has several records
// in some forms and none in others; the files' names in mixed case ("FORM1.Dbt", "form2.dbf");
// every field on a DDA line of its own, and each data-mode translation table one line further on
// than "Common.tbl", so that data mode changes every DDA file it merges into.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env_posix.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "tools/sample_data.h"

namespace {

using sample_data::CommonListLine;
using sample_data::CrLfLines;
using sample_data::DataListLine;
using sample_data::TranslationLine;

// AddPeople draws its indexes with the literal bounds 10 and 5, so these two name lists must keep
// ten entries and the cities five. A shorter list would be read past its end, and entries added to
// a longer one would never be picked.
constexpr std::string_view kFirstNames[] = {"Ada",    "Alan",    "Barbara", "Charles", "Donald",
                                            "Edsger", "Frances", "Grace",   "John",    "Niklaus"};
constexpr std::string_view kLastNames[] = {"Lovelace", "Turing", "Liskov", "Babbage", "Knuth",
                                           "Dijkstra", "Allen",  "Hopper", "Backus",  "Wirth"};
constexpr std::string_view kCities[] = {"London", "Zurich", "Austin", "Boston", "Delft"};

// A fixed sequence of pseudo-random numbers, the same on every run.
class Sequence {
 public:
  // A linear congruential step whose product wraps modulo 2^64 by the rules of unsigned
  // arithmetic. The shift keeps the top 31 bits, since the low bits of such a generator repeat
  // with short periods; every result is below 2^31.
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  // One Sequence is handed by reference through all the Add functions, so an extra draw anywhere
  // changes every value drawn after it, in later files too.
  std::uint64_t state_ = 20240601;
};

// Pads with zeros on the left but never cuts: Digits(42, 5) is "00042", while Digits(12345, 4)
// stays "12345". The comparison comes before the subtraction because the sizes are unsigned and a
// negative difference would wrap to a huge count.
std::string Digits(std::uint32_t value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// Key 42 becomes "P0000042", which fills the eight characters of ID in PEOPLE and of CLIENT in the
// merge forms. All forms must build their keys here, or their records would not meet in the same
// DDA file.
std::string Key(std::uint32_t k) {
  std::string key = "P";
  key += Digits(k, 7);
  return key;
}

// Years run from 1960 to 1994, months from 01 to 12. Days stop at 28, so every month, February
// included, gets a valid date without a table of month lengths.
std::string Date(Sequence& random) {
  return "19" + Digits(60 + random.Below(35), 2) + Digits(1 + random.Below(12), 2) +
         Digits(1 + random.Below(28), 2);
}

// A heading line and one to five numbered lines. CR LF stands between lines only; the last one
// ends in a full stop, so the text has no trailing line break.
std::string MemoText(Sequence& random, std::string_view subject, std::uint32_t k) {
  std::string text = std::string(subject) + " of " + Key(k) + ".\r\n";
  const std::uint32_t sentences = 1 + random.Below(5);
  for (std::uint32_t i = 0; i < sentences; ++i) {
    text += "Line " + std::to_string(i + 1) + " of the notes, written at the desk of the office";
    text += i + 1 < sentences ? "\r\n" : ".";
  }
  return text;
}

struct File {
  std::string name;
  std::string bytes;
};

// Writes keys 0 to keys - 1 once each. The table and its memo file grow side by side: AddText
// takes a text and the number it returns goes into NOTES as decimal text, so both must come from
// the same pass. Only even keys have a note; odd ones leave the field empty and draw nothing for
// it.
void AddPeople(std::vector<File>& files, std::uint32_t keys, Sequence& random) {
  testsupport::DbtBuilder memo;
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "ID", 8)
      .Field('C', "NAME", 24)
      .Field('C', "STREET", 28)
      .Field('C', "CITY", 18)
      .Field('C', "ZIP", 5)
      .Field('C', "PHONE", 14)
      .Field('D', "BORN", 8)
      .Field('M', "NOTES", 10);
  for (std::uint32_t k = 0; k < keys; ++k) {
    const std::string name = std::string(kFirstNames[random.Below(10)]) + " " +
                             std::string(kLastNames[random.Below(10)]);
    const std::string street = std::to_string(1 + random.Below(200)) + " Main Street";
    const std::string zip = Digits(random.Below(100000), 5);
    // The prefix has seven characters and the number seven digits, which together fill the 14 of
    // PHONE exactly.
    const std::string phone = "+1 555 " + Digits(random.Below(10000000), 7);
    const std::string born = Date(random);
    const std::string notes =
        k % 2 == 0 ? std::to_string(memo.AddText(MemoText(random, "Notes", k))) : std::string();
    table.Record({Key(k), name, street, kCities[random.Below(5)], zip, phone, born, notes});
  }
  files.push_back({"PEOPLE.DBF", table.Build()});
  files.push_back({"PEOPLE.DBT", memo.Build()});
}

// The keys of the records to merge: `rounds` shuffled runs over all keys.
std::vector<std::uint32_t> MergeSchedule(std::uint32_t keys, std::uint32_t rounds,
                                         Sequence& random) {
  std::vector<std::uint32_t> schedule;
  schedule.reserve(std::size_t{keys} * rounds);
  for (std::uint32_t round = 0; round < rounds; ++round) {
    const std::size_t start = schedule.size();
    for (std::uint32_t k = 0; k < keys; ++k) schedule.push_back(k);
    // A Fisher-Yates shuffle from the back: place i - 1 is swapped with a random place from 0 to i
    // - 1, itself included. Adding `start` keeps the swaps inside the current round, which is what
    // makes each round hold every key exactly once. With a single key the loop does not run.
    for (std::uint32_t i = keys; i > 1; --i) {
      std::swap(schedule[start + i - 1], schedule[start + random.Below(i)]);
    }
  }
  return schedule;
}

using KeyRange = std::span<const std::uint32_t>;

// `clients` is only a view into the schedule, and one record is written per entry, in its order. A
// key may come twice when the range spans more than one round.
void AddVisits(std::vector<File>& files, KeyRange clients, Sequence& random) {
  testsupport::DbtBuilder memo;
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "CLIENT", 8)
      .Field('D', "DATE", 8)
      .Field('N', "HOURS", 5, 1)
      .Field('M', "REPORT", 10);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::uint32_t k = clients[i];
    const std::string hours =
        std::to_string(random.Below(9)) + "." + std::to_string(random.Below(10));
    // Every third record by its place in the table, not by its key, gets a report: records 0, 3, 6
    // and so on.
    const std::string report =
        i % 3 == 0 ? std::to_string(memo.AddText(MemoText(random, "Visit report", k)))
                   : std::string();
    table.Record({Key(k), Date(random), hours, report});
  }
  files.push_back({"VISITS.DBF", table.Build()});
  files.push_back({"VISITS.DBT", memo.Build()});
}

void AddOrders(std::vector<File>& files, KeyRange clients, Sequence& random) {
  testsupport::DbfBuilder table;
  table.Field('C', "CLIENT", 8)
      .Field('C', "ITEM", 20)
      .Field('N', "QTY", 5)
      .Field('N', "PRICE", 9, 2);
  for (const std::uint32_t k : clients) {
    const std::string item = "Item " + Digits(random.Below(5000), 4);
    // Prices run from 0.99 to 99999.99, at most eight characters, so they fit the nine of PRICE
    // with its two decimals.
    const std::string price = std::to_string(random.Below(100000)) + ".99";
    table.Record({Key(k), item, std::to_string(1 + random.Below(50)), price});
  }
  files.push_back({"ORDERS.DBF", table.Build()});
}

void AddPayments(std::vector<File>& files, KeyRange clients, Sequence& random) {
  testsupport::DbfBuilder table;
  table.Field('C', "CLIENT", 8)
      .Field('D', "DATE", 8)
      .Field('N', "AMOUNT", 10, 2)
      .Field('L', "PAID", 1);
  for (const std::uint32_t k : clients) {
    const std::string amount = std::to_string(random.Below(1000000)) + ".00";
    table.Record({Key(k), Date(random), amount, random.Below(2) ? "T" : "F"});
  }
  files.push_back({"PAYMENT.DBF", table.Build()});
}

void AddListsAndTables(std::vector<File>& files) {
  files.push_back({"Common.lst", CrLfLines({CommonListLine("PEOPLE.DBF", "1", "1")})});
  std::vector<std::string> people;
  // Fields 2 to 8 of PEOPLE are paired with 1 to 7. Field 1, the ID, has no entry in this table.
  for (int field = 2; field <= 8; ++field) {
    people.push_back(TranslationLine('1', std::to_string(field), std::to_string(field - 1)));
  }
  files.push_back({"Common.tbl", CrLfLines(people)});
  files.push_back({"DATA.LST", CrLfLines({DataListLine("VISITS.TNT", "VISITS.DBF"),
                                          DataListLine("ORDERS.TNT", "ORDERS.DBF"),
                                          DataListLine("PAYMENT.TNT", "PAYMENT.DBF")})});
  // Fields 2 to 4 of each form are paired with consecutive numbers from `first_line`: 20 to 22 for
  // VISITS, 30 to 32 for ORDERS, 40 to 42 for PAYMENT. The ranges must stay apart from each other
  // and from the 1 to 7 used by PEOPLE, so that no two forms claim the same number. The loop
  // counts on every form having exactly four fields.
  const struct {
    const char* name;
    int first_line;
  } data_tables[] = {{"VISITS.TNT", 20}, {"ORDERS.TNT", 30}, {"PAYMENT.TNT", 40}};
  for (const auto& table : data_tables) {
    std::vector<std::string> lines = {TranslationLine('1', "1", "-", "X")};
    for (int field = 2; field <= 4; ++field) {
      lines.push_back(TranslationLine('1', std::to_string(field),
                                      std::to_string(table.first_line + field - 2)));
    }
    files.push_back({table.name, CrLfLines(lines)});
  }
}

// The installation shape: a text of about `length` bytes, in lines of notes.
std::string NotesOfLength(Sequence& random, std::string_view key, std::size_t length) {
  std::string text = "Notes on " + std::string(key) + ".";
  while (text.size() < length) {
    text += "\r\nSeen on " + Date(random) + " at the counter, form filled in and signed";
  }
  text.resize(length);
  return text;
}

// About 45 in 100 memo fields are empty, 37 hold a text of one block, 18 one of two.
std::string InstallationMemo(testsupport::DbtBuilder& memo, Sequence& random,
                             std::string_view key) {
  const std::uint32_t kind = random.Below(100);
  if (kind < 45) return std::string();
  const std::size_t length = kind < 82 ? 100 + random.Below(400) : 520 + random.Below(480);
  return std::to_string(memo.AddText(NotesOfLength(random, key, length)));
}

struct InstallationForm {
  const char* table;  // as the forms lists name it
  const char* table_on_disk;
  const char* memo_on_disk;  // null for a form without memo fields
  int memo_fields;
  std::uint8_t text_width;
};

constexpr InstallationForm kInstallationForms[] = {
    {"FORM1", "FORM1.DBF", "FORM1.Dbt", 1, 30},
    {"FORM2", "form2.dbf", "FORM2.dbt", 1, 60},
    {"FORM3", "Form3.DBF", "Form3.dbt", 2, 20},
    {"FORM4", "FORM4.dbf", nullptr, 0, 80},
};
constexpr int kInstallationFields = 6;

std::string InstallationKey(std::uint32_t k) {
  std::string key = "K";
  key += Digits(k, 9);
  return key;
}

void AddInstallationForm(std::vector<File>& files, const InstallationForm& form,
                         std::uint32_t records, std::uint32_t keys, Sequence& random) {
  testsupport::DbtBuilder memo;
  testsupport::DbfBuilder table(form.memo_fields > 0 ? testsupport::DbfBuilder::kWithMemo
                                                     : testsupport::DbfBuilder::kWithoutMemo);
  table.Field('C', "KEY", 10).Field('C', "TEXT", form.text_width);
  table.Field('N', "AMOUNT", 10, 2).Field('D', "DATE", 8);
  if (form.memo_fields < 2) table.Field('L', "DONE", 1);
  if (form.memo_fields == 0) table.Field('C', "CODE", 10);
  for (int i = 0; i < form.memo_fields; ++i) table.Field('M', i == 0 ? "NOTES" : "MORE", 10);
  for (std::uint32_t r = 0; r < records; ++r) {
    const std::string key = InstallationKey(random.Below(keys));
    std::string text = std::string(kFirstNames[random.Below(10)]) + " " +
                       std::string(kLastNames[random.Below(10)]) + ", " +
                       std::string(kCities[random.Below(5)]);
    text.resize(std::min<std::size_t>(text.size(), form.text_width));
    const std::string amount = std::to_string(random.Below(1000000)) + ".50";
    std::vector<std::string> values = {key, text, amount, Date(random)};
    if (form.memo_fields < 2) values.push_back(random.Below(2) ? "T" : "F");
    if (form.memo_fields == 0) values.push_back(Digits(random.Below(100000), 6));
    for (int i = 0; i < form.memo_fields; ++i)
      values.push_back(InstallationMemo(memo, random, key));
    table.Record(std::vector<std::string_view>(values.begin(), values.end()),
                 /*deleted=*/random.Below(200) == 0);
  }
  files.push_back({form.table_on_disk, table.Build()});
  if (form.memo_on_disk != nullptr) files.push_back({form.memo_on_disk, memo.Build()});
}

// The lists and translation tables of the installation shape: form n's fields 2 to 6 on DDA
// lines 5n - 4 to 5n in common mode, one line further on in data mode.
void AddInstallationLists(std::vector<File>& files) {
  std::vector<std::string> common_list;
  std::vector<std::string> common_table;
  std::vector<std::string> data_list;
  int n = 0;
  for (const InstallationForm& form : kInstallationForms) {
    ++n;
    const char section = static_cast<char>('0' + n);
    common_list.push_back(
        CommonListLine(std::string(form.table) + ".DBF", std::string(1, section), "1"));
    data_list.push_back(
        DataListLine(std::string(form.table) + ".TNT", std::string(form.table) + ".DBF"));
    std::vector<std::string> data_table = {TranslationLine('1', "1", "-", "X")};
    for (int field = 2; field <= kInstallationFields; ++field) {
      const int line = 5 * n - 4 + field - 2;
      common_table.push_back(TranslationLine(section, std::to_string(field), std::to_string(line)));
      data_table.push_back(TranslationLine('1', std::to_string(field), std::to_string(line + 1)));
    }
    files.push_back({std::string(form.table) + ".TNT", CrLfLines(data_table)});
  }
  files.push_back({"Common.lst", CrLfLines(common_list)});
  files.push_back({"Common.tbl", CrLfLines(common_table)});
  files.push_back({"DATA.LST", CrLfLines(data_list)});
}

std::vector<File> InstallationFiles(std::uint32_t records, Sequence& random) {
  std::vector<File> files;
  const std::uint32_t per_form = records / 4;
  for (const InstallationForm& form : kInstallationForms) {
    AddInstallationForm(files, form, per_form, per_form, random);
  }
  AddInstallationLists(files);
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const bool installation = argc >= 2 && std::string_view(argv[1]) == "--installation";
  const int first = installation ? 2 : 1;
  const int given = argc - first;
  if (given < 1 || given > (installation ? 2 : 3) || argv[first][0] == '-') {
    std::fprintf(stderr,
                 "usage: make_bench_data [--installation] DIR [RECORDS [MERGES_PER_KEY]]\n"
                 "       (MERGES_PER_KEY not with --installation)\n");
    return 2;
  }
  const std::string dir = argv[first];
  const long records = given >= 2 ? std::strtol(argv[first + 1], nullptr, 10) : 200000;
  const long rounds = given == 3 ? std::strtol(argv[first + 2], nullptr, 10) : 3;
  if (rounds < 1 || rounds > 100 || records < rounds + 1 || records > 40000000) {
    std::fprintf(stderr, "MERGES_PER_KEY must be from 1 to 100, RECORDS from it + 1 to 40000000\n");
    return 2;
  }
  platform::PosixEnv env;
  static_cast<void>(env.MakeDirectory(dir));
  if (!env.MakeDirectory(dir + "/DDA").ok()) {
    std::fprintf(stderr, "cannot make %s/DDA (does it exist already?)\n", dir.c_str());
    return 1;
  }
  Sequence random;
  std::vector<File> files;
  std::size_t merges_count = 0;
  const auto keys = static_cast<std::uint32_t>(records / (rounds + 1));
  if (installation) {
    files = InstallationFiles(static_cast<std::uint32_t>(records), random);
  } else {
    AddPeople(files, keys, random);
    const std::vector<std::uint32_t> schedule =
        MergeSchedule(keys, static_cast<std::uint32_t>(rounds), random);
    const KeyRange merges(schedule);
    const std::size_t third = merges.size() / 3;
    AddVisits(files, merges.first(third), random);
    AddOrders(files, merges.subspan(third, third), random);
    AddPayments(files, merges.subspan(2 * third), random);
    AddListsAndTables(files);
    merges_count = merges.size();
  }
  for (const File& file : files) {
    if (!sample_data::WriteWholeFile(env, dir + "/" + file.name, file.bytes)) return 1;
  }
  if (installation) {
    std::printf("%s: four forms of %ld records, %ld keys\n", dir.c_str(), records / 4, records / 4);
  } else {
    std::printf("%s: %u keys in PEOPLE, %zu records to merge\n", dir.c_str(), keys, merges_count);
  }
  return 0;
}
