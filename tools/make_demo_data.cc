// make_demo_data DIR: writes a small sample data directory of the forms application into DIR:
// three forms with their data tables (two with memo files), the forms lists and translation
// tables of both modes, and the empty DDA subdirectory that the DDA files go to.
#include <cstdio>
#include <string>
#include <string_view>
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

// One output file, held whole in memory: `name` is relative to DIR and `bytes` is the full
// contents, so main builds them all before it writes the first.
struct File {
  std::string name;
  std::string bytes;
};

// The memos come first because AddText returns the number that a record then holds, as text, in
// its M field. C003 is marked deleted, and both C003 and C004 leave NOTES empty, so the table
// covers a deleted record and records without a memo.
void AddClients(std::vector<File>& files) {
  testsupport::DbtBuilder memo;
  const std::string ada =
      std::to_string(memo.AddText("Prefers mornings.\r\nCall before visiting."));
  // This break is the byte 0x8D and LF after a run of blanks, where the memo above has CR LF, so
  // the file holds both kinds.
  const std::string charles =
      std::to_string(memo.AddText("Wants the report   \x8d\nprinted in two copies."));
  const std::string edsger = std::to_string(memo.AddText("Reads every line twice."));
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "ID", 6)
      .Field('C', "NAME", 24)
      .Field('C', "CITY", 16)
      .Field('D', "SINCE", 8)
      .Field('M', "NOTES", 10)
      .Record({"C001", "Ada Lovelace", "London", "19840210", ada})
      .Record({"C002", "Charles Babbage", "London", "19811226", charles})
      .Record({"C003", "Grace Hopper", "Arlington", "19861209", ""}, /*deleted=*/true)
      .Record({"C004", "Alan Turing", "Wilmslow", "19870623", ""})
      .Record({"C005", "Edsger Dijkstra", "Nuenen", "19890511", edsger});
  files.push_back({"CLIENTS.DBF", table.Build()});
  files.push_back({"CLIENTS.DBT", memo.Build()});
}

// CLIENT takes values of ID in CLIENTS.DBF and has the same width, 6. C001 has two visits, C004
// has one without a memo, and C006 matches no client, so the keys include repeated and unmatched
// ones.
void AddVisits(std::vector<File>& files) {
  testsupport::DbtBuilder memo;
  const std::string first =
      std::to_string(memo.AddText("Checked the ledger.\r\nAll entries balanced."));
  const std::string second = std::to_string(memo.AddText("Follow-up visit: new ledger set up."));
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "CLIENT", 6)
      .Field('D', "DATE", 8)
      .Field('N', "HOURS", 5, 1)
      .Field('M', "REPORT", 10)
      .Record({"C001", "19900115", "2.5", first})
      .Record({"C004", "19900116", "1.0", ""})
      .Record({"C001", "19900120", "3.0", second})
      .Record({"C006", "19900121", "0.5", ""});
  files.push_back({"VISITS.DBF", table.Build()});
  files.push_back({"VISITS.DBT", memo.Build()});
}

// No field has type M, so the builder is made without kWithMemo and no DBT file goes along. C099
// matches no client.
void AddInvoices(std::vector<File>& files) {
  testsupport::DbfBuilder table;
  table.Field('C', "CLIENT", 6)
      .Field('C', "NUMBER", 8)
      .Field('N', "AMOUNT", 9, 2)
      .Field('L', "PAID", 1)
      .Record({"C001", "INV-0001", "120.50", "T"})
      .Record({"C002", "INV-0002", "75.00", "F"})
      .Record({"C099", "INV-0003", "10.00", "T"})
      .Record({"C004", "INV-0004", "300.00", "T"});
  files.push_back({"INVOICES.DBF", table.Build()});
}

void AddListsAndTables(std::vector<File>& files) {
  files.push_back({"Common.lst", CrLfLines({
                                     "* Common mode: data table, section, key field",
                                     CommonListLine("CLIENTS.DBF", "1", "1"),
                                     CommonListLine("VISITS.DBF", "2", "1"),
                                 })});
  // Neither section has a line for field 1, the key, because Common.lst already names it.
  files.push_back({"Common.tbl", CrLfLines({
                                     "* Section 1: clients",
                                     TranslationLine('1', "2", "1", "", "Name"),
                                     TranslationLine('1', "3", "2", "", "City"),
                                     TranslationLine('1', "4", "3", "", "Since"),
                                     TranslationLine('1', "5", "10", "", "Notes"),
                                     "* Section 2: visits",
                                     TranslationLine('2', "2", "20", "", "Date"),
                                     TranslationLine('2', "3", "21", "", "Hours"),
                                     TranslationLine('2', "4", "22", "", "Report"),
                                 })});
  files.push_back({"DATA.LST", CrLfLines({
                                   "* Data mode: translation table, data table",
                                   DataListLine("INVOICES.TNT", "INVOICES.DBF"),
                               })});
  // A DATA.LST line has no key column, so the key is marked here: field 1 carries the X, and "-"
  // stands in place of a DDA line number.
  files.push_back({"INVOICES.TNT", CrLfLines({
                                       "* Invoices; the client number is the key",
                                       TranslationLine('1', "1", "-", "X", "Client"),
                                       TranslationLine('1', "2", "30", "", "Number"),
                                       TranslationLine('1', "3", "31", "", "Amount"),
                                       TranslationLine('1', "4", "32", "", "Paid"),
                                   })});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_data DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  platform::PosixEnv env;
  // The result is dropped because DIR may exist already; if it could not be made, making DDA
  // inside it fails next and ends the run before any file is written.
  static_cast<void>(env.MakeDirectory(dir));
  if (!env.MakeDirectory(dir + "/DDA").ok()) {
    std::fprintf(stderr, "cannot make %s/DDA (does it exist already?)\n", dir.c_str());
    return 1;
  }
  std::vector<File> files;
  AddClients(files);
  AddVisits(files);
  AddInvoices(files);
  AddListsAndTables(files);
  // WriteWholeFile prints its own message, so main only sets the exit code. Files written before a
  // failure stay in DIR.
  for (const File& file : files) {
    if (!sample_data::WriteWholeFile(env, dir + "/" + file.name, file.bytes)) return 1;
  }
  return 0;
}
