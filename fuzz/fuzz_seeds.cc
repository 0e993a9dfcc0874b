// fuzz_seeds DIR: writes the seed inputs of every fuzz target into DIR/<target>/: small valid
// inputs and their usual oddities, made by the table and memo builders, the sample-data line
// layout and the program's own DDA writer, so that no binary file needs to be kept.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/real_text.h"
#include "convert/dda/dda_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/env_posix.h"
#include "storage/name_resolving_env.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/dda_record.h"
#include "tools/sample_data.h"

namespace {

using namespace std::string_view_literals;
using sample_data::AtColumns;
using sample_data::CrLfLines;

// The name becomes a directory under DIR, and the seeds become its files, numbered from 1 in this
// order.
struct Target {
  std::string name;
  std::vector<std::string> seeds;
};

std::string Digits(std::uint32_t block) { return std::to_string(block); }

// Each seed joins a budget byte, a table and a memo file into one input; an empty last argument
// stands for no memo file.
std::vector<std::string> TableSeeds() {
  std::vector<std::string> seeds;
  ts::DbfBuilder plain;
  plain.Field('C', "NAME", 12).Field('N', "AMOUNT", 8, 2).Field('D', "SINCE", 8);
  plain.Record({"Smith", "12.50", "19900101"})
      .Record({"Jones", "3", "19910203"}, /*deleted=*/true)
      .Record({"  Lead", "", ""});
  seeds.push_back(fuzz::JoinTableInput(0, plain.Build(), ""));
  // The same table under budgets that run out while the line store or the layout is built.
  for (const std::uint8_t budget : {std::uint8_t{20}, std::uint8_t{40}, std::uint8_t{70}}) {
    seeds.push_back(fuzz::JoinTableInput(budget, plain.Build(), ""));
  }

  ts::DbtBuilder memo;
  const std::string hard = Digits(memo.AddText("first line\r\nsecond line"));
  // A soft line end (8D 0A) as against the hard one above. The literal is split before "end"
  // because a hex escape takes in every hex digit after it, so "\x0c" and the "e" would run
  // together.
  const std::string soft =
      Digits(memo.AddText("wrapped   \x8d\nrest\t\x0b\x0c"
                          "end"));
  // A line of 600 characters, far over the 255 that a text line keeps, followed by a short one.
  const std::string wide = Digits(memo.AddText(std::string(600, 'w') + "\r\n" + "tail"));
  ts::DbfBuilder with_memo(ts::DbfBuilder::kWithMemo);
  with_memo.Field('C', "ID", 6).Field('M', "NOTES", 10).Field('L', "OK", 1);
  with_memo.Record({"C001", hard, "T"})
      .Record({"C002", soft, "F"})
      .Record({"C003", wide, "?"})
      .Record({"C004", "", "T"})
      .Record({"C005", "99", "T"});  // a block beyond the memo file's end
  seeds.push_back(fuzz::JoinTableInput(0, with_memo.Build(), memo.Build()));
  seeds.push_back(fuzz::JoinTableInput(0, with_memo.Build(), ""));  // the memo file is missing

  // Eight fields need three descriptor blocks; widths 0 and a memo field of width 0.
  ts::DbfBuilder many;
  many.Field('C', "A", 4).Field('N', "B", 6).Field('C', "C", 0).Field('M', "D", 0);
  many.Field('C', "E", 3).Field('F', "F", 5).Field('D', "G", 8).Field('C', "H", 20);
  many.Record({"AB", "42", "", "", "x", "1.5", "20000229", "last field"});
  // The sv suffix keeps the two zero bytes, where a plain literal would end at the first; "AB" and
  // the zeros fill the 4 characters of field A exactly. The split after "\x1f" keeps the digit 1
  // out of the escape.
  many.Record({"AB\0\0"sv, "42", "", "", "x\t\x1a",
               "\x1f"
               "1.5",
               "19990101", "tab\there"});
  seeds.push_back(fuzz::JoinTableInput(0, many.Build(), ""));

  // Headers that lie: more records than the file holds, a longer header, a cut descriptor area,
  // a record length beyond the block buffer, a version that is refused.
  ts::DbfBuilder lying;
  lying.Field('C', "NAME", 10).Record({"one"}).Record({"two"});
  // Each variant changes its own copy of the builder, so one lie does not carry over into the next
  // seed.
  seeds.push_back(fuzz::JoinTableInput(0, ts::DbfBuilder(lying).RecordCount(70000).Build(), ""));
  seeds.push_back(fuzz::JoinTableInput(0, ts::DbfBuilder(lying).HeaderLength(200).Build(), ""));
  // Takes the table of eight fields because the cut has to fall among the descriptors: with 32
  // bytes of header and 32 per field, byte 150 lies inside the fourth one.
  seeds.push_back(fuzz::JoinTableInput(0, ts::DbfBuilder(many).TruncateTo(150).Build(), ""));
  seeds.push_back(fuzz::JoinTableInput(0, ts::DbfBuilder(lying).RecordLength(40000).Build(), ""));
  seeds.push_back(fuzz::JoinTableInput(0, ts::DbfBuilder(lying).Version(0x30).Build(), ""));
  seeds.push_back(fuzz::JoinTableInput(0, "", ""));
  return seeds;
}

std::vector<std::string> FormsListSeeds() {
  // The first three names lead to FORM1.DBF, SUB/T.DBF and EMPTY.DBF, the files that the forms
  // list target creates. The next four lines are skipped or name nothing, and the last runs to 330
  // characters, so reading cuts it at 255.
  const std::string common_list = CrLfLines({
      AtColumns({{1, "FORM1.OLD"}, {21, "1"}, {31, "3"}}),
      AtColumns({{1, "sub\\t"}, {21, "2"}}),
      AtColumns({{1, "EMPTY"}, {21, "$1A"}, {31, "  7 x"}}),
      "* a comment",
      "",
      " leading blank",
      "NOBLANK",
      AtColumns({{1, "LONG"}, {21, "70000"}, {31, std::string(300, '9')}}),
  });
  // Here column 21 names the data table. "..\T3" is cut at its first point and gives the table
  // ".TNT", and "A B" ends before column 21.
  const std::string data_list = CrLfLines({
      AtColumns({{1, "T1.TNX"}, {21, "CLIENTS.DAT   "}}),
      AtColumns({{1, "T2"}, {21, "form1"}}),
      AtColumns({{1, "..\\T3"}, {21, "SUB\\T.DBF"}}),
      "A B",
      AtColumns({{1, "T4"}, {21, "with blanks inside"}}),
  });
  // The forms list is read up to the first Ctrl-Z, so in the third seed the common list stays
  // unread. The fourth has a lone CR, a lone LF and a last line without an end.
  return {common_list, data_list, data_list + "\x1a" + common_list, "FORM1 \rSUB\\T \nEMPTY x"};
}

std::string TableLine(char section, std::string_view field, std::string_view dda_line,
                      std::string_view marker = "") {
  return AtColumns({{1, std::string_view(&section, 1)},
                    {3, "label"},
                    {11, field},
                    {21, dda_line},
                    {31, marker}});
}

std::vector<std::string> TranslationTableSeeds() {
  // The line numbers are out of order on purpose, and 15000 and 15001 stand on both sides of a
  // limit. The section ":" is the character after "9".
  const std::string common_table = CrLfLines({
      "* Common translation table",
      TableLine('1', "1", "1"),
      TableLine('1', "2", "3"),
      "",
      TableLine('1', "3", "2", "X"),
      TableLine('2', "1", "10"),
      TableLine('1', "4", "4"),
      TableLine(':', "5", "15000"),
      TableLine(':', "6", "15001"),
  });
  // Numbers in forms that ParseInteger takes, such as "$10" for 16 or " 6" with its blank, stand
  // beside "abc", which is no number, and 70000, which is beyond 16 bits.
  const std::string own_table = CrLfLines({
      TableLine('1', "1", "1", "X"),
      TableLine('3', "9", "9"),
      TableLine('1', "2", "70000"),
      TableLine('1', "abc", "5"),
      TableLine('1', "3", "abc", "X"),
      TableLine('1', "$10", "$20"),
      TableLine('1', "4", "-1"),
      TableLine('1', "0", "5"),
      TableLine('1', "7", " 6"),
  });
  return {common_table, own_table, own_table + "\x1a" + common_table};
}

std::vector<std::string> DdaTableSeeds() {
  using convert::TableEntry;
  // "A100" comes twice, and a lookup must give the first entry, 00010000; "  A100" is a key of its
  // own. The key of 30 K fills the key column, so the target's lookup of 40 K, cut to 30, meets
  // it.
  const std::string entries = TableEntry("A100", "DDA\\00010000.DDA") +
                              TableEntry("  A100", "DDA\\00010001.DDA") +
                              TableEntry("A100", "DDA\\00010002.DDA") +
                              TableEntry(std::string(30, 'K'), "DDA\\00010003.DDA");
  // The entries the program itself appends.
  fuzz::FuzzEnv fake;
  storage::NameResolvingEnv env(fake);
  convert::DdaRecord record;
  convert::RegisterDdaFile(env, record.state, record.index, "NEW-KEY", "DDA\\00010004.DDA");
  convert::RegisterDdaFile(env, record.state, record.index, std::string(40, 'L'),
                           std::string(70, 'N'));
  // Read from the fake itself, under the name that RegisterDdaFile gives the file. If that name
  // changed, value_or would quietly turn this seed into an empty one.
  const std::string appended = fake.ReadFile("DDA.lst").value_or("");
  // "NO LINE END" makes the next registered entry join the last line. Ctrl-Z counts as an end mark
  // only at the very end of this table, so "after" in the last seed is still read.
  return {
      entries,
      appended,
      entries + "NO LINE END",
      entries + "\x1a\x1a\x1a",
      "A100" + std::string(36, ' ') + "\rB200\nC300" + std::string(300, 'c') + "\r\n",
      "SHORT\r\n" + std::string(40, ' ') + "NAME ONLY\r\n\x1a" + "after\r\n",
  };
}

std::vector<std::string> SerialCounterSeeds() {
  // Plain integers stand beside signs, fractions, exponents, a leading Ctrl-Z and trailing
  // letters; several values do not fit in 32 bits, and 1E308 is close to the largest double.
  return {
      common::FormatReal(10000),       "41\r\n", "  -7", "1.5", "99999999999", "1e11",
      common::FormatReal(99999999998), "\x1a 5", "12x",  "0",   "1E308",       "+3.25e-2",
  };
}

fuzz::MergeMapping Line(int line, std::uint8_t field) {
  if (line <= 64) return {static_cast<std::uint8_t>(line - 1), 0, field};
  const int raw = line - 1;
  return {static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(0x80 | raw >> 8), field};
}

// An old DDA file as the program writes one: a new file of common mode.
std::string WrittenDdaFile() {
  fuzz::FuzzEnv fake;
  storage::NameResolvingEnv env(fake);
  static_cast<void>(env.MakeDirectory("DDA"));
  convert::DdaRecord record;
  record.state.CommonMode = true;
  record.SetField(1, fuzz::MergeKey(0));
  record.SetField(2, "Smith");
  record.SetField(3, "\x14\x13memo");
  record.SetField(4, "  42");
  record.Map(1, 2);
  record.Map(3, 3);
  record.Map(7, 4);
  record.Map(20, 5);
  // The fake holds no files yet, so the update creates the first one, 00010000.DDA, which the next
  // line reads back. Another name there would leave the seed empty without any error.
  convert::UpdateDdaFile(env, record.state, record.index, 1);
  return fake.ReadFile("DDA/00010000.DDA").value_or("");
}

std::vector<std::string> MergeSeeds() {
  std::vector<std::string> seeds;
  const auto add = [&](std::string_view old_file, std::vector<fuzz::MergeMapping> mappings,
                       std::uint16_t top_line, std::uint8_t name = 0, std::uint8_t key = 0,
                       bool common_mode = false) {
    fuzz::MergeInput input;
    input.common_mode = common_mode;
    input.name_choice = name;
    input.key_choice = key;
    input.top_line = top_line;
    input.mapping_count = static_cast<std::uint8_t>(mappings.size());
    // std::copy does not check the size of the fixed array, so a call must not pass more mappings
    // than input.mappings holds.
    std::copy(mappings.begin(), mappings.end(), input.mappings.begin());
    for (std::size_t f = 0; f < input.values.size(); ++f) {
      input.values[f] = static_cast<std::uint8_t>(f);  // field 2 + f holds MergeValue(f)
    }
    input.old_file = old_file;
    seeds.push_back(fuzz::EncodeMergeInput(input));
  };
  // Field 3 holds "new note", field 2 the empty value.
  add("A100\r\n1 Smith\r\n3 note\r\n4 42\r\n7 extra\r\n", {Line(3, 3), Line(4, 2)}, 4);
  add(WrittenDdaFile(), {Line(1, 5), Line(3, 2), Line(20, 8)}, 30, 1, 0, true);
  // From here on the old files stray from the usual form: bare LF ends, an empty line, numbers
  // repeated, descending or missing, and a line without a number.
  add("K\n1 a\n2\n3 b\n\n5 e", {Line(2, 4)}, 0, 2, 1);
  add("K\r\n5 e\r\n3 c\r\n5 again\r\n0 zero\r\nx none\r\n9\r\n10 ten\r\n", {Line(6, 6)}, 12, 3);
  // 2147483647 is the largest 32-bit signed integer and the next line goes one over it, while the
  // mapping and the top line both sit at 15000.
  add("K\r\n2147483647 max\r\n2147483648 over\r\n15001 above\r\n", {Line(15000, 7)}, 15000, 0, 2);
  add("A100\r\n1 inner \x1a mark\r\n2 two\r\n\x1a\x1a", {Line(2, 0)}, 2, 1, 3);
  add("A100\r\n1 " + std::string(17000, 'o') + "\r\n2 after\r\n", {Line(2, 9)}, 2);
  add("", {Line(1, 3)}, 1);
  return seeds;
}

std::vector<std::string> CommonSeeds() {
  // "$ffffffff" is the largest hex number taken and reads as -1, while 2147483648 is one too large
  // for a decimal. "12 " is no number either: the error is at position 3, the trailing blank.
  const std::string lines =
      CrLfLines({"12", "  12", "12 ", "", "-5", "$1A", "$ffffffff", "70000", "2147483648", "+", "$",
                 "FORM1.OLD", "name.", ".DBF", "a.b.c", std::string(300, 'x')});
  const std::string ops_lines(8, '\0');
  // The length is given because the string starts with a zero byte. The low bits read as line,
  // character, character, rewind, line, line, character, line.
  const std::string ops_mixed = std::string("\x00\x02\x02\x03\x00\x01\x02\x00", 8);
  // Flags 0xC5 put 65536 - 5 = 65531 filler bytes before the text, so "across" is split after
  // "acr" by the end of the first chunk. With 0xC1 the "\n" is the last byte of that chunk and "x"
  // the first of the next.
  return {
      '\0' + ops_lines + lines,
      '\0' + ops_mixed + "a\rb\nc\r\n\r\nd\x1a" + "after",
      '\xC5' + ops_mixed + "\r\nacross\r\n\x1a\x1a",
      '\xC1' + ops_lines + "\nx",
  };
}

bool WriteSeeds(platform::Env& env, const std::string& dir, const Target& target) {
  const std::string target_dir = dir + "/" + target.name;
  // The result is dropped because the directory may exist from an earlier run; if it could not be
  // made, the first write into it fails and is reported.
  static_cast<void>(env.MakeDirectory(target_dir));
  int n = 0;
  for (const std::string& seed : target.seeds) {
    const std::string name = target_dir + "/seed-" + std::to_string(++n);
    if (!sample_data::WriteWholeFile(env, name, seed)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  platform::PosixEnv env;
  const std::string dir = argv[1];
  // DIR has to come before the target directories, which lie inside it.
  static_cast<void>(env.MakeDirectory(dir));
  const std::vector<Target> targets = {
      {"table", TableSeeds()},
      {"forms_list", FormsListSeeds()},
      {"translation_table", TranslationTableSeeds()},
      {"dda_table", DdaTableSeeds()},
      {"serial_counter", SerialCounterSeeds()},
      {"merge", MergeSeeds()},
      {"common", CommonSeeds()},
  };
  // All seeds are built in memory by now. The first failed write ends the run with 1 and leaves
  // the files written before it in place; wrong usage gives 2.
  for (const Target& target : targets) {
    if (!WriteSeeds(env, dir, target)) return 1;
  }
  return 0;
}
