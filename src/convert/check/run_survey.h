// What one run (convert 2, or convert) would read: its forms list, each listed form's data table,
// memo file and translation table, and every record, read with the run's own reader operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/check/report_text.h"
#include "platform/env.h"

namespace convert {

// How many record numbers a report names for one reason, before "and N more".
inline constexpr std::size_t kRecordsNamed = 5;

// Adds `record` to `first` while it holds fewer than kRecordsNamed numbers.
void NoteRecordNumber(std::vector<std::uint32_t>& first, std::uint32_t record);

// Why a listed table would not be converted.
enum class TableState {
  kConverted,    // the form would be converted
  kMissing,      // no file of that name
  kNotOpenable,  // it exists but does not open for reading
  kEmpty,        // 0 bytes
  kRefused,      // its header or field layout is refused
  kStopsRun,     // its first block cannot be read: the run would end at this form
};

// The facts about one usable forms-list line.
struct FormFacts {
  int list_line = 0;  // the line's number in the forms list, from 1
  std::string table;  // the data table's name as the run forms it
  TableState state = TableState::kConverted;
  std::string refusal;  // kRefused: why ("version byte 0x30", ...)
  // The header's record count, the records the file holds whole, and the records read.
  std::uint32_t announced = 0;
  std::uint64_t whole_in_file = 0;
  std::uint32_t live = 0;
  std::uint32_t deleted = 0;
  int fields = 0;
  int memo_fields = 0;
  std::string memo_file;  // the memo file's name, when the table has memo fields
  bool memo_present = false;
  // The translation table: its file, the section read (common mode), whether it opened and
  // whether the section has a line, the lines mapped, and the section lines that serve nothing
  // (as LoadTranslationTable counts them).
  std::string translation;
  int section = 0;
  bool translation_found = false;
  bool section_found = false;
  int mapped_lines = 0;
  int ignored_lines = 0;
  std::vector<int> ignored_line_numbers;  // their first line numbers in the translation table
  int key_field = 1;
  bool key_marked = false;  // data mode: a line is marked "X"
  // Records the reader could not load: their memo file is missing, or they cannot be read (a
  // read error, or they lie past the file's end).
  std::uint32_t memo_missing = 0;
  std::uint32_t unreadable = 0;
  std::vector<std::uint32_t> memo_missing_first;  // their first record numbers
  std::vector<std::uint32_t> unreadable_first;
  // The records whose key is empty, the memo texts cut at 16,830 characters, and the keys that
  // differ from another key of the run but share its first 30 characters (one example kept).
  std::uint32_t empty_keys = 0;
  std::vector<std::uint32_t> empty_key_first;  // their first record numbers
  std::uint32_t memo_cut = 0;
  std::uint32_t shared_prefix_keys = 0;
  std::string shared_prefix_example;
};

struct RunFacts {
  bool common_mode = false;
  std::string list_name;  // "Common.lst" or "DATA.LST"
  bool list_found = false;
  bool list_readable = true;
  std::vector<FormFacts> forms;
  // Lines that begin with a blank and hold more: the run takes them for comments.
  std::vector<int> indented_lines;
};

// Walks the run's forms list as the run does and gathers the facts of every usable line. `env`
// is where the run would read (its console and pauses should go nowhere: the reader's own
// messages are not wanted here); nothing is written. Progress goes to `progress`.
RunFacts SurveyRun(platform::Env& env, bool common_mode, ProgressLine& progress);

}  // namespace convert
