// Memo text: the block number in the record, the memo file's blocks, the conversion of the text.
#include "convert/table/memo_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_words.h"
#include "common/console.h"
#include "common/fatal.h"
#include "common/short_str.h"
#include "common/text_file.h"
#include "common/text_ops.h"
#include "convert/table/line_text.h"
#include "convert/table/table_blocks.h"

namespace convert {
namespace {

constexpr std::size_t kMemoFieldBytes = 10;
constexpr std::size_t kMemoBlockSize = 512;
constexpr std::uint64_t kRecordsPerMemoBlock = kMemoBlockSize / kTableBlockSize;
constexpr std::size_t kMemoTextLimit = 16830;

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kReturn = 13;
constexpr auto kEndMark = static_cast<std::uint8_t>(common::kCtrlZByte);
constexpr std::uint8_t kSoftReturn = 141;
constexpr char kHardBreakFirst = 20;
constexpr char kBreak = 19;

// The codes that a memo text drops; one counts only as the code before the next.
constexpr bool IsDropped(std::uint8_t byte) { return byte <= 9 || byte == kFormFeed; }

// The bytes that a memo text keeps as they are, whatever comes before or after them.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    plain[b] = !IsDropped(b) && b != kLineFeed && b != kReturn && b != kSoftReturn;
  }
  return plain;
}();

// Digits build the number and a blank starts it again; any other byte counts by its code minus
// 48 as well. Wraps like the 32-bit arithmetic it stands for.
std::int32_t MemoBlockNumber(std::span<const std::uint8_t> field) {
  std::uint32_t number = 0;
  for (std::size_t k = 0; k < kMemoFieldBytes; ++k) {
    const int code = k < field.size() ? field[k] : ' ';
    number = code == ' ' ? 0 : number * 10u + static_cast<std::uint32_t>(code - 48);
  }
  return static_cast<std::int32_t>(number);
}

common::ShortStr<> MemoFileName(const RunState& state) {
  common::ShortStr<> name(common::StripExtension(state.DataFileName.view()));
  name.Append(".DBT");
  return name;
}

// The converted memo text, of which only the first kMemoTextLimit characters are kept. What lies
// beyond them matters only while it is blanks, perhaps ending in a code 141 that a code 10 may yet
// take off: a soft line break then takes those blanks off and reaches back into the kept text.
// Once anything else lies beyond, the kept text is settled and later bytes cannot change it.
class MemoText {
 public:
  // Takes the next byte of the memo file (not the end mark).
  void Take(std::uint8_t byte) {
    const int previous = previous_;
    previous_ = byte;
    if (settled_ || IsDropped(byte)) return;
    if (byte == kLineFeed && previous == kReturn) {
      // The code 13 before already stands as the hard line break: the pair is one break.
      return;
    }
    if (byte == kLineFeed && previous == kSoftReturn) {
      if (!soft_return_beyond_) --length_;
      // With the blanks beyond, if any: nothing beyond the limit is left over.
      if (soft_return_beyond_) cut_ = false;
      soft_return_beyond_ = false;
      while (length_ > 0 && chars_[length_ - 1] == ' ') --length_;
      Append(kBreak);
    } else if (byte == kReturn || byte == kLineFeed) {
      // Every other CR or LF ends a DDA line for whoever reads it, and the next merge would cut
      // the line there: it is a hard line break too.
      Append(kHardBreakFirst);
      Append(kBreak);
    } else {
      Append(static_cast<char>(byte));
    }
  }

  // Takes the next bytes of the memo file (none of them the end mark), as Take one by one would:
  // a run of plain bytes is copied whole while it fits below the limit.
  void TakeAll(std::span<const std::uint8_t> bytes) {
    std::size_t next = 0;
    while (next < bytes.size() && !settled_) {
      const std::size_t stop = std::min(bytes.size(), next + (kMemoTextLimit - length_));
      std::size_t end = next;
      // Eight bytes at a time while none of them can be a code that is not plain (those are
      // below 14, or 141): nearly all of a text is plain.
      while (end + common::kWordBytes <= stop) {
        const std::uint64_t word = common::LoadWord(bytes.data() + end);
        if (common::WordHasByteBelow(word, kReturn + 1) || common::WordHasByte(word, kSoftReturn)) {
          break;
        }
        end += common::kWordBytes;
      }
      while (end < stop && kPlainBytes[bytes[end]]) ++end;
      if (end == next) {
        Take(bytes[next++]);
        continue;
      }
      std::memcpy(chars_.data() + length_, bytes.data() + next, end - next);
      length_ += end - next;
      previous_ = bytes[end - 1];
      next = end;
    }
    // Settled: later bytes count only as the byte before the next.
    if (next < bytes.size()) previous_ = bytes.back();
  }

  std::string_view view() const { return {chars_.data(), length_}; }
  bool settled() const { return settled_; }
  // True when characters beyond the limit are left out of the kept text.
  bool cut() const { return cut_; }

 private:
  void Append(char c) {
    if (length_ < kMemoTextLimit) {
      chars_[length_++] = c;
      return;
    }
    cut_ = true;
    if (soft_return_beyond_) {
      settled_ = true;  // no code 10 came right after the 141: it stays
    } else if (c == static_cast<char>(kSoftReturn)) {
      soft_return_beyond_ = true;
    } else if (c != ' ') {
      settled_ = true;
    }
  }

  std::array<char, kMemoTextLimit> chars_;
  std::size_t length_ = 0;
  int previous_ = -1;  // the byte before in the memo file; none before the first
  bool soft_return_beyond_ = false;
  bool settled_ = false;
  bool cut_ = false;
};

// The run of `runs` that holds `block`, if any.
const MemoBlockRuns::Run* RunHolding(const MemoBlockRuns& runs, std::uint64_t block) {
  auto after = runs.Runs.upper_bound(block);
  if (after == runs.Runs.begin()) return nullptr;
  const auto& [first, run] = *std::prev(after);
  return block >= first && block < run.End ? &run : nullptr;
}

// Notes that `block` holds only dropped codes, the last of them `last`.
void AddDroppedBlock(MemoBlockRuns& runs, std::uint64_t block, std::uint8_t last) {
  // A bound on the memory the runs take; beyond it blocks are read again, which is all it costs.
  constexpr std::size_t kMostRuns = 4096;
  auto next = runs.Runs.find(block + 1);
  auto after = runs.Runs.upper_bound(block);
  MemoBlockRuns::Run* run = nullptr;
  if (after != runs.Runs.begin() && std::prev(after)->second.End == block) {
    run = &std::prev(after)->second;
  } else if (runs.Runs.size() < kMostRuns) {
    run = &runs.Runs[block];
  } else {
    return;
  }
  run->End = block + 1;
  run->Last = last;
  if (next != runs.Runs.end()) {
    *run = next->second;
    runs.Runs.erase(next);
  }
}

// Reads the text from `block` on; false when a read fails. A run of blocks that `runs` knows to
// hold only dropped codes is not read again: all that counts of it is its last byte, the code
// before the next one.
bool ReadText(platform::Env& env, platform::ReadableFile& file, std::int32_t block, MemoText& text,
              MemoBlockRuns& runs) {
  // A negative block number lies beyond the end of any memo file.
  if (block < 0) return true;
  std::uint64_t size = 0;
  platform::IoStatus status = file.Size(&size);
  if (!status.ok()) common::FatalIoError(env, status);
  if (size / kTableBlockSize < kRecordsPerMemoBlock * static_cast<std::uint64_t>(block)) {
    return true;
  }
  std::uint64_t stamp = 0;
  status = file.ModificationStamp(&stamp);
  if (!status.ok()) common::FatalIoError(env, status);
  if (stamp != runs.Stamp) {
    runs.Runs.clear();
    runs.Stamp = stamp;
  }
  std::array<std::uint8_t, kMemoBlockSize> bytes;
  for (auto b = static_cast<std::uint64_t>(block);;) {
    if (const MemoBlockRuns::Run* run = RunHolding(runs, b)) {
      text.Take(run->Last);
      b = run->End;
      continue;
    }
    std::size_t delivered = 0;
    if (!file.ReadAt(b * kMemoBlockSize, bytes, &delivered).ok()) return false;
    const auto taken = std::span(bytes).first(delivered);
    const void* const mark = std::memchr(taken.data(), kEndMark, taken.size());
    const std::size_t text_bytes =
        mark == nullptr
            ? taken.size()
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - taken.data());
    text.TakeAll(taken.first(text_bytes));
    // Once settled, later bytes cannot change the text: the rest of the file, which may hold no
    // end mark at all, is not read.
    if (mark != nullptr || delivered < kMemoBlockSize || text.settled()) return true;
    if (std::all_of(taken.begin(), taken.end(), IsDropped)) AddDroppedBlock(runs, b, taken.back());
    ++b;
  }
}

}  // namespace

void ReadMemoText(platform::Env& env, RunState& state, std::size_t position) {
  LineStore& lines = state.Form->Lines;
  const std::int32_t block =
      MemoBlockNumber(RecordBytes(state, position - state.RecordOffset, kMemoFieldBytes));
  if (block == 0) {
    if (!WriteCurrentLine(lines, {})) state.RunStatus = memo_status::kNotStored;
    return;
  }
  const common::ShortStr<> name = MemoFileName(state);
  std::unique_ptr<platform::ReadableFile> file;
  if (!env.OpenForReading(name.view(), &file).ok()) {
    common::WriteConsoleAtHome(env, "File " + name.str() + " missing ");
    common::PauseConsole(env, common::kMemoMissingPause);
    state.RunStatus = memo_status::kNotStored;
    return;
  }
  MemoText text;
  const bool read = ReadText(env, *file, block, text, state.Form->MemoRuns);
  file.reset();
  if (!read) {
    state.RunStatus = memo_status::kBlockUnreadable;
  } else if (!WriteCurrentLine(lines, text.view())) {
    state.RunStatus = memo_status::kNotStored;
  } else if (text.cut()) {
    ++state.Form->MemoTextsCut;
  }
}

}  // namespace convert
