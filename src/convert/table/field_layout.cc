// The table header and the field layout.
#include "convert/table/field_layout.h"

#include <algorithm>
#include <string>

#include "common/console.h"
#include "convert/table/table_blocks.h"

namespace convert {
namespace {

constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kDescriptorsPerBlock = kTableBlockSize / kDescriptorSize;
constexpr std::int16_t kMaxFieldCount = 799;
constexpr std::uint16_t kMaxRecordLength = 32641;  // the longest record the BlockBuffer serves

std::string Hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 15] + kDigits[value & 15];
}
constexpr std::size_t kFieldInfoReserve = 10000;

void ZeroFirstHalf(FormScope& form) {
  std::vector<std::uint8_t>& buffer = form.BlockBuffer;
  std::fill_n(buffer.begin(), std::min(kZeroedBlockBytes, buffer.size()), std::uint8_t{0});
}

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  // Goes from the last byte, the most significant, to the first: 0x61 0x00 gives 0 and then 0x61,
  // which is 97.
  for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Reads block 0 and takes the header fields from it. Bytes the file lacks read as zeros. False
// when the read fails.
bool ReadHeader(platform::ReadableFile& file, RunState& state) {
  std::vector<std::uint8_t>& buffer = state.Form->BlockBuffer;
  std::size_t delivered = 0;
  if (!ReadTableBlocks(file, 0, 1, buffer, &delivered).ok()) return false;
  // The BlockBuffer may still hold bytes of an earlier read, which a short file would otherwise
  // pass off as its header. An empty file gives version byte 0, which HeaderRefusal turns away.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(delivered),
            buffer.begin() + kTableBlockSize, std::uint8_t{0});
  const std::span<const std::uint8_t> header(buffer.data(), kTableBlockSize);
  state.RecordCount = LittleEndian(header.subspan(4, 4));
  // The count below takes this unsigned length as signed: 97 gives (97 - 33) / 32 = 2 fields,
  // while 40,000 becomes -25,536 and gives -799.
  state.HeaderLength = static_cast<std::uint16_t>(LittleEndian(header.subspan(8, 2)));
  state.RecordLength = static_cast<std::uint16_t>(LittleEndian(header.subspan(10, 2)));
  // A header length of 32,768 and above is negative here and gives no field at all.
  state.FieldCount =
      static_cast<std::int16_t>((static_cast<std::int16_t>(state.HeaderLength) - 33) / 32);
  return true;
}

void ReleaseFieldTable(FormScope& form) {
  // Entry 0 is never charged, so it is not given back; the test for an empty table keeps 0 - 1
  // from wrapping to a huge count.
  const std::size_t entries = form.FieldTable.empty() ? 0 : form.FieldTable.size() - 1;
  form.Budget.Release(entries * sizeof(FieldInfo));
  // A new vector lets the storage go too, which clear() would keep.
  form.FieldTable = std::vector<FieldInfo>();
}

// FieldTable entries made before the refusal stay; FinishDataTable or the next ReadFieldLayout
// gives them back to the budget.
void Refuse(RunState& state) {
  state.Form->TableFile.reset();
  state.RunStatus = layout_status::kRefused;
}

}  // namespace

std::string HeaderRefusal(std::uint8_t version, const RunState& state) {
  if (version != 0x03 && version != 0x83) {
    return "version byte " + Hex(version) + " (a dBase III table has 0x03 or 0x83)";
  }
  if (state.FieldCount < 1 || state.FieldCount > kMaxFieldCount) {
    return "header length " + std::to_string(state.HeaderLength) + " gives " +
           std::to_string(state.FieldCount) + " fields (1 to 799 are read)";
  }
  if (state.RecordLength == 0 || state.RecordLength > kMaxRecordLength) {
    return "record length " + std::to_string(state.RecordLength) + " (1 to 32,641 are read)";
  }
  return "";
}

bool ResetReader(RunState& state) {
  ZeroFirstHalf(*state.Form);
  return true;
}

bool OpenDataTable(platform::Env& env, RunState& state) {
  FormScope& form = *state.Form;
  std::unique_ptr<platform::ReadableFile> file;
  if (!env.OpenForReading(state.DataFileName.view(), &file).ok()) {
    common::WriteConsoleLine(env, state.DataFileName.str() + " File not found.");
    common::PauseConsole(env, common::kTableNotFoundPause);
    return false;
  }
  ZeroFirstHalf(form);
  // Block 0 stays in the BlockBuffer, so a caller can hand its first byte to HeaderRefusal.
  return ReadHeader(*file, state);
}

void ReadFieldLayout(platform::Env& env, RunState& state) {
  FormScope& form = *state.Form;
  form.TableFile.reset();
  // Lets the layout be read again without FinishDataTable in between: the old entries leave the
  // budget before new ones are charged.
  ReleaseFieldTable(form);
  if (!env.OpenForReading(state.DataFileName.view(), &form.TableFile).ok()) {
    form.TableFile.reset();
    state.RunStatus = layout_status::kNotOpenable;
    return;
  }
  if (!ReadHeader(*form.TableFile, state) ||
      !HeaderRefusal(state.Form->BlockBuffer[0], state).empty()) {
    return Refuse(state);
  }

  const auto field_count = static_cast<std::size_t>(state.FieldCount);
  const std::vector<std::uint8_t>& buffer = form.BlockBuffer;
  form.FieldTable.reserve(field_count + 1);
  form.FieldTable.emplace_back();  // entry 0 is unused
  std::uint64_t next_block = 1;
  std::size_t p = 33;  // 1-based position of the next descriptor in the BlockBuffer
  // Each pass handles one block. The first finds block 0 already in the buffer, its descriptors
  // behind the 32 header bytes; later passes start with p at 1 and load their block first.
  for (std::size_t i = 1; i <= field_count;) {
    if (p == 1) {
      std::size_t delivered = 0;
      if (!ReadTableBlocks(*form.TableFile, next_block++, 1, form.BlockBuffer, &delivered).ok()) {
        return Refuse(state);
      }
      // A descriptor the file does not hold whole is refused like an unreadable block.
      const std::size_t wanted = std::min(kDescriptorsPerBlock, field_count - i + 1);
      // Only descriptors still needed count: with two fields left, 64 bytes are enough even if the
      // file ends there.
      if (delivered < wanted * kDescriptorSize) return Refuse(state);
    }
    for (; p <= kTableBlockSize && i <= field_count; p += kDescriptorSize, ++i) {
      if (form.Budget.LargestFreeBlock() < kFieldInfoReserve) {
        state.RunStatus = layout_status::kNoMemory;
        return;
      }
      // The result is dropped because the test above found kFieldInfoReserve bytes free; this
      // relies on a FieldInfo being smaller than that reserve.
      static_cast<void>(form.Budget.TryCharge(sizeof(FieldInfo)));
      const FieldInfo& previous = form.FieldTable.back();
      FieldInfo field;
      // With p counted from 1, these are bytes 11 and 16 of the descriptor counted from 0: for p =
      // 33, buffer indexes 43 and 48.
      field.Type = static_cast<char>(buffer[p + 10]);
      field.Width = buffer[p + 15];
      // Byte 0 of a record is its deletion mark, so the first field starts at 1; widths 3 and 10
      // then give starts 4 and 14.
      field.Start = i == 1 ? 1 : previous.Start + previous.Width;
      form.FieldTable.push_back(field);
    }
    // If the last field ends its block exactly, the loop stops on i and no further block is read.
    if (p > kTableBlockSize) p = 1;
  }
  state.RunStatus = layout_status::kReady;
}

void FinishDataTable(RunState& state) {
  FormScope& form = *state.Form;
  form.TableFile.reset();
  ReleaseFieldTable(form);
  state.RunStatus = kRunStatusOk;
}

}  // namespace convert
