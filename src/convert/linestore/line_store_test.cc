/*
 * Runs the line store against memory budgets sized by the tests and checks both the lines and the
 * bytes charged. Walk reads the document through its Next links alone, so its result can be
 * compared with where GotoLine and AppendLine leave the current line. InitCost measures what a
 * fresh store charges, and the boundary tests add a reserve to it so that exactly the refused or
 * the just sufficient amount stays free. Refusals are checked for their lack of effect as well:
 * same current line, same buffer, same charge.
 */
#include "convert/linestore/line_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_budget.h"

namespace convert {
namespace {

// Follows Next only, so a line that the store owns but has not linked does not appear. Gives an
// empty vector when the store has no document.
std::vector<TextLine*> Walk(const LineStore& store) {
  std::vector<TextLine*> lines;
  for (TextLine* line = store.CurrentDocument.FirstLine; line != nullptr; line = line->Next) {
    lines.push_back(line);
  }
  return lines;
}

// Takes the whole buffer by Capacity, not the text by Length, so that leftovers behind the text
// show up in comparisons. A Capacity of 35 gives 36 characters.
std::string Buffer(const TextLine& line) {
  return std::string(line.Text.get(), static_cast<std::size_t>(line.Capacity) + 1);
}

// An empty text counts as blank too, since the search finds nothing in it.
bool AllBlank(std::string_view text) { return text.find_first_not_of(' ') == text.npos; }

void ExpectEmptyBlankLine(const TextLine& line, std::int16_t capacity) {
  EXPECT_EQ(line.Start, 0);
  EXPECT_EQ(line.Length, 0);
  EXPECT_EQ(line.Capacity, capacity);
  EXPECT_TRUE(AllBlank(Buffer(line)));
}

// What a freshly initialised store charges, so that budgets can be cut to the byte.
std::size_t InitCost() {
  // The budget is declared before the store, so the store can still give its memory back when both
  // go out of scope.
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  // The figure is taken while the store is alive; its destructor then brings the budget back to 0.
  return budget.Used();
}

// A store of `count` lines, the first from InitLineStore and the rest appended with length 18.
void BuildLines(LineStore& store, platform::MemoryBudget& budget, int count) {
  InitLineStore(store, budget);
  // Starts at 1 because InitLineStore has already made the first line: a count of 5 means 4
  // appends. Each append makes its line current, so the last line is current afterwards. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  for (int i = 1; i < count; ++i) ASSERT_TRUE(AppendLine(store, 18));
}

TEST(InitLineStore, GivesOneEmptyLineAsFirstAndCurrent) {
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  TextLine* line = store.CurrentDocument.FirstLine;
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(store.CurrentDocument.CurrentLine, line);
  EXPECT_EQ(line->Next, nullptr);
  EXPECT_EQ(line->Prev, nullptr);
  // 18 characters give (18 + 18) div 18 = 2 steps, that is 36 bytes and a Capacity of 35.
  ExpectEmptyBlankLine(*line, 35);
}

TEST(InitLineStore, WithoutRoomForTheFirstLineLeavesNoDocument) {
  // The first line asks for 18 characters, so more than 18 + 4128 bytes must be free.
  platform::MemoryBudget budget(18 + 4128);
  LineStore store;
  InitLineStore(store, budget);
  EXPECT_EQ(store.CurrentDocument.FirstLine, nullptr);
  EXPECT_EQ(store.CurrentDocument.CurrentLine, nullptr);
  // Without a document both calls must come back without touching a line: AppendLine with false,
  // GotoLine with the current line still null.
  EXPECT_FALSE(AppendLine(store, 18));
  GotoLine(store, 3);
  EXPECT_EQ(store.CurrentDocument.CurrentLine, nullptr);
  EXPECT_EQ(budget.Used(), 0u);

  platform::MemoryBudget enough(18 + 4128 + 1);
  InitLineStore(store, enough);
  EXPECT_NE(store.CurrentDocument.FirstLine, nullptr);
  EXPECT_EQ(budget.Used(), 0u);
}

TEST(InitLineStore, ResetsTheStoreAndGivesTheBudgetBack) {
  const std::size_t init_cost = InitCost();
  platform::MemoryBudget budget;
  LineStore store;
  BuildLines(store, budget, 6);
  // The enlarged first line, 1008 bytes for n = 1000, makes the store charge more than its lines
  // did when they were made, so the reset must give back grown buffers too.
  ASSERT_TRUE(EnsureLineCapacity(store, *store.CurrentDocument.FirstLine, 1000));
  ASSERT_GT(budget.Used(), init_cost);

  InitLineStore(store, budget);
  EXPECT_EQ(budget.Used(), init_cost);
  EXPECT_EQ(Walk(store).size(), 1u);
  // Back at 35, which shows a new first line and not the enlarged one kept.
  EXPECT_EQ(store.CurrentDocument.FirstLine->Capacity, 35);

  platform::MemoryBudget next_form;
  InitLineStore(store, next_form);
  EXPECT_EQ(budget.Used(), 0u);
  EXPECT_EQ(next_form.Used(), init_cost);
}

TEST(LineStore, DestroyingGivesTheBudgetBack) {
  platform::MemoryBudget budget;
  {
    // The inner scope ends the store before the budget, so that the last check sees what the
    // destructor gave back.
    LineStore store;
    BuildLines(store, budget, 10);
    ASSERT_TRUE(EnsureLineCapacity(store, *store.CurrentDocument.CurrentLine, 32749));
    // The grown buffer alone takes (32749 + 18) div 18 x 18 = 32760 bytes; the other nine lines
    // bring the charge above that.
    ASSERT_GT(budget.Used(), 32760u);
  }
  EXPECT_EQ(budget.Used(), 0u);
}

TEST(AppendLine, InsertsAnEmptyBlankLineAfterTheCurrentLine) {
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  TextLine* first = store.CurrentDocument.FirstLine;
  const std::size_t used = budget.Used();

  ASSERT_TRUE(AppendLine(store, 18));
  TextLine* line = store.CurrentDocument.CurrentLine;
  ASSERT_NE(line, first);
  EXPECT_EQ(first->Next, line);
  EXPECT_EQ(line->Prev, first);
  EXPECT_EQ(line->Next, nullptr);
  ExpectEmptyBlankLine(*line, 35);
  // A line of 18 characters costs the same as the first line did.
  EXPECT_EQ(budget.Used(), 2 * used);
}

TEST(AppendLine, BufferIsTheSmallestMultipleOf18AboveTheLength) {
  struct Case {
    std::int16_t length;
    std::int16_t capacity;
  };
  // The pairs sit on both sides of a step: 17 still fits 18 bytes, 18 needs 36. At the top, 32741
  // gives 32742 bytes and 32742 gives 32760. The last length, 32749, is the largest whose sum with
  // 18 still fits 16 bits (32767).
  const Case cases[] = {{0, 17},  {1, 17},    {17, 17},       {18, 35},       {35, 35},
                        {36, 53}, {255, 269}, {32741, 32741}, {32742, 32759}, {32749, 32759}};
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  ASSERT_TRUE(AppendLine(store, 0));
  // An appended line of 0 characters has an 18-byte buffer; the rest of its charge is overhead.
  const std::size_t line_overhead = budget.Used() - InitCost() - 18;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Taken anew for each case, because the lines of the earlier cases stay in the store and
    // remain charged.
    const std::size_t used = budget.Used();
    ASSERT_TRUE(AppendLine(store, c.length));
    const TextLine& line = *store.CurrentDocument.CurrentLine;
    ExpectEmptyBlankLine(line, c.capacity);
    // The charge grows with the buffer, byte for byte.
    EXPECT_EQ(budget.Used() - used, line_overhead + static_cast<std::size_t>(c.capacity) + 1);
  }
}

TEST(AppendLine, InsertsInTheMiddleOfTheDocument) {
  platform::MemoryBudget budget;
  LineStore store;
  BuildLines(store, budget, 4);
  // The pointers stay good across the append: the store holds each line by its own pointer, so
  // inserting one does not move the others.
  const std::vector<TextLine*> before = Walk(store);
  GotoLine(store, 2);
  ASSERT_TRUE(AppendLine(store, 18));
  TextLine* inserted = store.CurrentDocument.CurrentLine;

  const std::vector<TextLine*> lines = Walk(store);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], before[1]);
  EXPECT_EQ(lines[2], inserted);
  EXPECT_EQ(lines[3], before[2]);
  EXPECT_EQ(inserted->Prev, before[1]);
  EXPECT_EQ(before[2]->Prev, inserted);
  // GotoLine stays in step with the links.
  for (std::int16_t n = -1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    GotoLine(store, n);
    // The test for n <= 1 comes before the cast, so a negative n never turns into a huge unsigned
    // number. With 5 lines, n = 7 gives min(7, 5) - 1 = 4, the index of the last line.
    const std::size_t expected =
        n <= 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), 5) - 1;
    EXPECT_EQ(store.CurrentDocument.CurrentLine, lines[expected]);
  }
}

TEST(AppendLine, RefusesAtTheReserveBoundaryAndLeavesTheStoreAsItWas) {
  const std::size_t init_cost = InitCost();
  for (const std::int16_t length : {std::int16_t{0}, std::int16_t{18}, std::int16_t{32749}}) {
    SCOPED_TRACE(length);
    // For appends the reserve is counted from the requested length and not from the rounded
    // buffer: length 18 gives 4146, although the buffer takes 36 bytes.
    const std::size_t reserve = static_cast<std::size_t>(length) + 4128;
    {
      platform::MemoryBudget budget(init_cost + reserve);
      LineStore store;
      InitLineStore(store, budget);
      // Pins the starting point: exactly the reserve is free, so the refusal below comes from the
      // boundary itself and the block must be strictly larger.
      ASSERT_EQ(budget.LargestFreeBlock(), reserve);
      TextLine* current = store.CurrentDocument.CurrentLine;
      EXPECT_FALSE(AppendLine(store, length));
      EXPECT_EQ(store.CurrentDocument.CurrentLine, current);
      EXPECT_EQ(Walk(store).size(), 1u);
      EXPECT_EQ(current->Next, nullptr);
      EXPECT_EQ(budget.Used(), init_cost);
    }
    {
      // One byte more than the refused budget is enough.
      platform::MemoryBudget budget(init_cost + reserve + 1);
      LineStore store;
      InitLineStore(store, budget);
      EXPECT_TRUE(AppendLine(store, length));
      EXPECT_EQ(Walk(store).size(), 2u);
    }
  }
}

TEST(AppendLine, RefusesLengthsOutOfRange) {
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  const std::size_t used = budget.Used();
  // 32750 is the first length whose sum with 18 passes 32767. The default budget has room for
  // lines of 32749, so these refusals come from the range and not from memory.
  for (const std::int16_t length : {std::int16_t{-1}, std::int16_t{32750}, std::int16_t{32767}}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(AppendLine(store, length));
  }
  EXPECT_EQ(Walk(store).size(), 1u);
  EXPECT_EQ(budget.Used(), used);
}

TEST(AllocateLine, GivesNothingBeforeTheStoreHasABudget) {
  LineStore store;
  // Calls AllocateLine directly, because AppendLine would already refuse for want of a document.
  EXPECT_EQ(AllocateLine(store, 18), nullptr);
}

TEST(EnsureLineCapacity, GrowsToTheRoundedSizeOrRefuses) {
  struct Case {
    std::int16_t n;
    bool ok;
    std::int16_t capacity;
  };
  // On a line of 36 bytes, Capacity 35.
  const Case cases[] = {
      {-5, true, 35},       {0, true, 35},      {1, true, 35},      {35, true, 35},
      {36, true, 53},       {40, true, 53},     {41, true, 53},     {54, true, 71},
      {32749, true, 32759}, {32750, false, 35}, {32767, false, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // A fresh store for each case, so that every n is tried on a line of Capacity 35 and not on
    // one grown by the case before.
    platform::MemoryBudget budget;
    LineStore store;
    InitLineStore(store, budget);
    TextLine& line = *store.CurrentDocument.CurrentLine;
    // After a growth this address belongs to a freed buffer. It is only compared, never read, and
    // only in the cases where the capacity stays 35.
    const char* old_text = line.Text.get();
    const std::size_t used = budget.Used();
    EXPECT_EQ(EnsureLineCapacity(store, line, c.n), c.ok);
    EXPECT_EQ(line.Capacity, c.capacity);
    EXPECT_TRUE(AllBlank(Buffer(line)));
    // The new buffer is charged and the old one given back.
    EXPECT_EQ(budget.Used() - used, static_cast<std::size_t>(c.capacity) - 35);
    // A capacity that stays at 35 means either that n already fits or that it was refused; the
    // buffer must not be replaced in either case.
    if (c.capacity == 35) {
      EXPECT_EQ(line.Text.get(), old_text);
    }
  }
}

TEST(EnsureLineCapacity, KeepsOldCharactersInPlaceAndBlanksTheRest) {
  platform::MemoryBudget budget;
  LineStore store;
  InitLineStore(store, budget);
  TextLine& line = *store.CurrentDocument.CurrentLine;
  // 5 + 29 + 2 = 36 characters, the whole buffer. The "xy" lies in the last two places, far beyond
  // Length 5, so a growth that copied only the text would lose it.
  const std::string old_buffer = "HELLO" + std::string(29, ' ') + "xy";  // remains at the end
  old_buffer.copy(line.Text.get(), old_buffer.size());
  line.Length = 5;

  ASSERT_TRUE(EnsureLineCapacity(store, line, 100));
  // (100 + 18) div 18 = 6 steps, so 108 bytes and a Capacity of 107.
  EXPECT_EQ(line.Capacity, 107);
  EXPECT_EQ(line.Start, 0);
  EXPECT_EQ(line.Length, 5);
  const std::string buffer = Buffer(line);
  EXPECT_EQ(buffer.substr(0, 36), old_buffer);
  EXPECT_TRUE(AllBlank(buffer.substr(36)));
}

TEST(EnsureLineCapacity, RefusesAtTheReserveBoundaryAndLeavesTheLineAsItWas) {
  const std::size_t init_cost = InitCost();
  struct Case {
    std::int16_t n;
    std::size_t size;
  };
  // Here the reserve is counted from the rounded size, unlike in AppendLine: 36 and 53 both need
  // 54 bytes and so share one boundary.
  const Case cases[] = {{36, 54}, {53, 54}, {54, 72}, {32749, 32760}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    {
      // Leaves exactly size + 4096 bytes free after the store is set up, for n = 36 that is 4150.
      // The line's old 36 bytes still count as used at that moment.
      platform::MemoryBudget budget(init_cost + c.size + 4096);
      LineStore store;
      InitLineStore(store, budget);
      TextLine& line = *store.CurrentDocument.CurrentLine;
      // A mark in the text, so that a buffer replaced or blanked during the refusal would be
      // noticed.
      line.Text[0] = 'A';
      line.Length = 1;
      const char* old_text = line.Text.get();
      EXPECT_FALSE(EnsureLineCapacity(store, line, c.n));
      EXPECT_EQ(line.Text.get(), old_text);
      EXPECT_EQ(line.Capacity, 35);
      EXPECT_EQ(line.Length, 1);
      EXPECT_EQ(Buffer(line), "A" + std::string(35, ' '));
      EXPECT_EQ(budget.Used(), init_cost);
    }
    {
      platform::MemoryBudget budget(init_cost + c.size + 4096 + 1);
      LineStore store;
      InitLineStore(store, budget);
      TextLine& line = *store.CurrentDocument.CurrentLine;
      EXPECT_TRUE(EnsureLineCapacity(store, line, c.n));
      EXPECT_EQ(static_cast<std::size_t>(line.Capacity) + 1, c.size);
    }
  }
}

TEST(GotoLine, ClampsToTheFirstAndLastLine) {
  struct Case {
    std::int16_t n;
    std::size_t line;  // from 1
  };
  // The ends of the 16-bit range are included, so that clamping is tested where negating n or
  // adding to it would overflow.
  const Case cases[] = {{-32768, 1}, {-1, 1}, {0, 1}, {1, 1},    {2, 2},
                        {5, 5},      {6, 5},  {9, 5}, {32767, 5}};
  platform::MemoryBudget budget;
  LineStore store;
  BuildLines(store, budget, 5);
  const std::vector<TextLine*> lines = Walk(store);
  ASSERT_EQ(lines.size(), 5u);
  const std::size_t used = budget.Used();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    GotoLine(store, c.n);
    EXPECT_EQ(store.CurrentDocument.CurrentLine, lines[c.line - 1]);
  }
  // Moving the cursor charges nothing.
  EXPECT_EQ(budget.Used(), used);
}

}  // namespace
}  // namespace convert
