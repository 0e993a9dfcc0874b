// The line store: the current record's field values as numbered lines of text, line i holding the
// value of field i. One document with a doubly linked list of lines and a cursor; each line owns a
// character buffer that grows in steps of 18 characters while a memory reserve remains. Memory is
// charged to the form's MemoryBudget and given back only when the whole store goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/memory_budget.h"

namespace convert {

struct TextLine {
  TextLine* Next = nullptr;
  TextLine* Prev = nullptr;
  // Capacity + 1 characters; blanks where nothing was written.
  std::unique_ptr<char[]> Text;
  std::int16_t Start = 0;
  std::int16_t Length = 0;
  std::int16_t Capacity = 0;
};

struct LineDocument {
  TextLine* FirstLine = nullptr;
  TextLine* CurrentLine = nullptr;
};

// Owns every line and buffer of the store. Not copyable; destroying it frees everything and
// gives the charged memory back to the budget.
class LineStore {
 public:
  LineStore() = default;
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;
  ~LineStore();

  // The document; CurrentDocument.FirstLine is null while the store has none.
  LineDocument CurrentDocument;

  // Internal to the line store operations.
  platform::MemoryBudget* budget_ = nullptr;
  std::vector<std::unique_ptr<TextLine>> owned_;  // every line, for ownership
  std::vector<TextLine*> order_;                  // the lines in document order, for GotoLine
  std::size_t charged_ = 0;
};

// Resets the store and gives it a document of one empty line, its first and current line. Memory
// is charged to `budget`, which must outlive the store. When even that line cannot be had, the
// store has no document and AppendLine refuses.
void InitLineStore(LineStore& store, platform::MemoryBudget& budget);

// Inserts a new empty line with a buffer for `length` characters after the current line and makes
// it current. False when memory is short (nothing changes) or the store has no document.
bool AppendLine(LineStore& store, std::int16_t length);

// Makes line.Capacity at least n, keeping the text, Start and Length. False, with the line
// unchanged, when n is above 32749 or not above 0 (and the line is smaller), or memory is short.
bool EnsureLineCapacity(LineStore& store, TextLine& line, std::int16_t n);

// Makes line n (from 1) current: n of 1 or less gives the first line, n beyond the last line the
// last line. Nothing happens without a document.
void GotoLine(LineStore& store, std::int16_t n);

// A new empty line with a buffer for `length` characters, or null when the largest free block
// is not larger than length + 4128 bytes.
TextLine* AllocateLine(LineStore& store, std::int16_t length);

}  // namespace convert
