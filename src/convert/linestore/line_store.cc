/*
 * Keeps a document's lines as a doubly linked list whose memory is charged to a budget. The store
 * owns the lines in owned_, while order_ lists them in document order so that a line can be
 * reached by number; the links and order_ must always agree. InitLineStore has to come first,
 * since it sets the budget and makes the first line that AppendLine builds on. What is charged is
 * summed in charged_ and given back by FreeAll.
 */
#include "convert/linestore/line_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace convert {
namespace {

// The largest length gets a buffer of 32760 bytes, whose capacity of 32759 still fits 16 bits.
constexpr std::int16_t kMaxLength = 32749;
constexpr std::size_t kNewLineReserve = 4128;
constexpr std::size_t kGrowthReserve = 4096;
constexpr std::size_t kBufferStep = kLineBufferStep;

// What a line costs beside its buffer: the record and its two slots in the store's lists.
constexpr std::size_t kLineOverhead =
    sizeof(TextLine) + sizeof(std::unique_ptr<TextLine>) + sizeof(TextLine*);

// A line that passed the reserve test always fits its charge, so the charge never fails.
static_assert(kLineOverhead + kBufferStep <= kNewLineReserve);

// The smallest multiple of 18 greater than `length` (0 .. 32749), so at most 32760.
std::size_t BufferSize(std::int16_t length) {
  // Length 17 gives 18 bytes and length 18 gives 36, so there is always at least one byte more
  // than the length.
  return (static_cast<std::size_t>(length) / kBufferStep + 1) * kBufferStep;
}

std::unique_ptr<char[]> BlankBuffer(std::size_t size) {
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  std::memset(buffer.get(), ' ', size);
  return buffer;
}

}  // namespace

LineStore::~LineStore() { FreeAll(); }

// The document's pointers and order_ are dropped before the lines they refer to. Setting charged_
// to 0 keeps a second call from releasing the same bytes again.
void LineStore::FreeAll() {
  CurrentDocument = LineDocument{};
  order_.clear();
  owned_.clear();
  if (budget_ != nullptr) budget_->Release(charged_);
  charged_ = 0;
}

void InitLineStore(LineStore& store, platform::MemoryBudget& budget) {
  // Must run before the budget is replaced, so that the old charge goes back to the budget it came
  // from.
  store.FreeAll();
  store.budget_ = &budget;
  TextLine* line = AllocateLine(store, kLineBufferStep);
  if (line == nullptr) return;
  store.order_.push_back(line);
  store.CurrentDocument.FirstLine = line;
  store.CurrentDocument.CurrentLine = line;
}

TextLine* AllocateLine(LineStore& store, std::int16_t length) {
  if (store.budget_ == nullptr || length < 0 || length > kMaxLength) return nullptr;
  // The reserve is tested before anything is charged, so the boundary is exactly length + 4128.
  if (store.budget_->LargestFreeBlock() <= static_cast<std::size_t>(length) + kNewLineReserve) {
    return nullptr;
  }
  const std::size_t size = BufferSize(length);
  auto line = std::make_unique<TextLine>();
  line->Text = BlankBuffer(size);
  line->Capacity = static_cast<std::int16_t>(size - 1);
  TextLine* result = line.get();
  store.owned_.push_back(std::move(line));
  const std::size_t charge = kLineOverhead + size;  // fits, by the static_assert above
  static_cast<void>(store.budget_->TryCharge(charge));
  store.charged_ += charge;
  return result;
}

bool AppendLine(LineStore& store, std::int16_t length) {
  TextLine* current = store.CurrentDocument.CurrentLine;
  if (current == nullptr) return false;
  TextLine* line = AllocateLine(store, length);
  if (line == nullptr) return false;

  // Appending at the end needs no search; only an insertion in the middle looks up its place in
  // order_.
  if (current->Next == nullptr) {
    store.order_.push_back(line);
  } else {
    auto at = std::find(store.order_.begin(), store.order_.end(), current);
    store.order_.insert(std::next(at), line);
  }
  line->Prev = current;
  line->Next = current->Next;
  current->Next = line;
  if (line->Next != nullptr) line->Next->Prev = line;
  store.CurrentDocument.CurrentLine = line;
  return true;
}

// Gives count + 1 lines when it succeeds, as the first comes from InitLineStore.
bool InitRecordLines(LineStore& store, platform::MemoryBudget& budget, int count) {
  InitLineStore(store, budget);
  for (int i = 0; i < count; ++i) {
    if (!AppendLine(store, kLineBufferStep)) return false;
  }
  return true;
}

// Growing moves the text to a new buffer, so views into the old one become invalid, while the
// TextLine itself stays in place. With capacity 17, n = 18 gives 36 bytes and capacity 35; the
// added part is blank.
bool EnsureLineCapacity(LineStore& store, TextLine& line, std::int16_t n) {
  if (line.Capacity >= n) return true;
  if (n > kMaxLength || n <= 0) return false;
  const std::size_t size = BufferSize(n);
  if (store.budget_->LargestFreeBlock() <= size + kGrowthReserve) return false;

  const std::size_t old_size = static_cast<std::size_t>(line.Capacity) + 1;
  std::unique_ptr<char[]> buffer = BlankBuffer(size);
  std::memcpy(buffer.get(), line.Text.get(), old_size);
  // Cannot fail: more than size + 4096 bytes are free.
  static_cast<void>(store.budget_->TryCharge(size));
  store.budget_->Release(old_size);
  store.charged_ += size - old_size;
  line.Text = std::move(buffer);
  line.Capacity = static_cast<std::int16_t>(size - 1);
  return true;
}

// A number outside the document is moved to its nearest end: with 3 lines, 0 selects the first and
// 7 the third.
void GotoLine(LineStore& store, std::int16_t n) {
  if (store.order_.empty()) return;
  const std::size_t count = store.order_.size();
  const std::size_t index = n <= 1 ? 0 : std::min(static_cast<std::size_t>(n), count) - 1;
  store.CurrentDocument.CurrentLine = store.order_[index];
}

}  // namespace convert
