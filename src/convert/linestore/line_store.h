// The line store: the current record's field values as numbered lines of text, line i holding the
// value of field i. One document with a doubly linked list of lines and a cursor; each line owns a
// character buffer that grows in steps of 18 characters while a memory reserve remains. Memory is
// charged to the form's MemoryBudget and given back only when the whole store goes.
#pragma once

#include <cstddef>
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

class LineStore;

// The first buffer of a line: lines grow in steps of this many characters.
inline constexpr std::int16_t kLineBufferStep = 18;

// Resets the store and gives it a document of one empty line with a buffer for 18 characters,
// its first and current line. Gives back everything the store had charged, then charges `budget`,
// which must outlive the store. When even that line cannot be had, the store has no document and
// AppendLine refuses.
void InitLineStore(LineStore& store, platform::MemoryBudget& budget);

// Inserts a new empty line with a buffer for `length` characters after the current line and makes
// it current. False when memory is short or `length` is outside 0 .. 32749 (nothing changes
// then), or when the store has no document.
bool AppendLine(LineStore& store, std::int16_t length);

// InitLineStore, then `count` more lines with buffers for kLineBufferStep characters: the lines of
// a record of the form. False when memory is short for one of them.
bool InitRecordLines(LineStore& store, platform::MemoryBudget& budget, int count);

// Makes line.Capacity at least n, keeping the buffer's characters, Start and Length; the new part
// of the buffer is blank. True at once when the capacity is already n or more, as it always is
// for n of 0 or less. False, with the line unchanged, when n is above 32749, or when the largest
// free block is not larger than the new buffer's size + 4096 bytes. `line` is one of the store's
// lines.
bool EnsureLineCapacity(LineStore& store, TextLine& line, std::int16_t n);

// Makes line n (from 1) current: n of 1 or less gives the first line, n beyond the last line the
// last line; the same line as walking Next from the first line, in constant time. Nothing happens
// without a document.
void GotoLine(LineStore& store, std::int16_t n);

// A new empty, unlinked line owned by the store, its buffer of ((length + 18) div 18) x 18 blanks
// and Capacity one less. Null when the largest free block is not larger than length + 4128 bytes,
// when `length` is outside 0 .. 32749, or before InitLineStore has given the store a budget.
TextLine* AllocateLine(LineStore& store, std::int16_t length);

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

 private:
  friend void InitLineStore(LineStore& store, platform::MemoryBudget& budget);
  friend bool AppendLine(LineStore& store, std::int16_t length);
  friend bool EnsureLineCapacity(LineStore& store, TextLine& line, std::int16_t n);
  friend void GotoLine(LineStore& store, std::int16_t n);
  friend TextLine* AllocateLine(LineStore& store, std::int16_t length);

  // Frees every line, drops the document and gives back what was charged.
  void FreeAll();

  platform::MemoryBudget* budget_ = nullptr;
  std::vector<std::unique_ptr<TextLine>> owned_;  // every line, for ownership
  std::vector<TextLine*> order_;                  // the linked lines in document order
  std::size_t charged_ = 0;
};

}  // namespace convert
