// The open-addressed index of a table of names, apart from where the table keeps its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace storage {

// A run looks names up in tables of tens of thousands at every record, each time in a part of the
// table that is no longer in the processor's cache. A node-based map reads a bucket, the node
// before the one it looks for and that node, each elsewhere in memory; here a lookup reads one
// slot (the name's hash and the number of its entry in the table), then the entry. The table says
// which entry holds a name (`is_name`), so that it may keep its names as it likes.
class SlotIndex {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;

  // The slot of the entry that `is_name(entry)` accepts among those of `hash`; kNone when none.
  template <typename IsName>
  std::size_t Locate(std::size_t hash, IsName is_name) const {
    if (slots_.empty()) return kNone;
    for (std::size_t slot = Home(Short(hash));; slot = After(slot)) {
      const Slot& at = slots_[slot];
      if (at.entry == kEmpty) return kNone;
      if (at.hash == Short(hash) && is_name(at.entry)) return slot;
    }
  }
  std::uint32_t EntryAt(std::size_t slot) const { return slots_[slot].entry; }

  // Adds `entry` of `hash`, which no entry of the index has; the table then holds `count`
  // entries.
  void Add(std::size_t hash, std::uint32_t entry, std::size_t count) {
    if (count * kLoadDenominator > slots_.size() * kLoadNumerator) Reindex(Grown(slots_.size()));
    slots_[FreeSlot(Short(hash))] = Slot{Short(hash), entry};
  }

  // Removes the slot `hole` (found by Locate).
  void Remove(std::size_t hole) {
    // Slots after the hole whose names hash to it or before it move back into it, so that every
    // name stays reachable from its home slot without a gap.
    for (std::size_t next = After(hole); slots_[next].entry != kEmpty; next = After(next)) {
      if (Distance(Home(slots_[next].hash), next) >= Distance(hole, next)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = Slot{};
  }

  void Clear() { slots_.clear(); }

  // Makes room for `count` entries without a new index.
  void Reserve(std::size_t count) {
    std::size_t slots = kFirstSlots;
    while (count * kLoadDenominator > slots * kLoadNumerator) slots = Grown(slots);
    if (slots > slots_.size()) Reindex(slots);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kFirstSlots = 16;
  // The index grows before it is more than 7/10 full: a lookup then reads one or two slots,
  // which lie side by side. It grows by half, not twice over: tables of tens of thousands of
  // names then keep fewer empty slots.
  static constexpr std::size_t kLoadNumerator = 7;
  static constexpr std::size_t kLoadDenominator = 10;
  static std::size_t Grown(std::size_t slots) {
    return slots == 0 ? kFirstSlots : slots + slots / 2;
  }

  // The low half of the name's hash, which also places the slot (an index of more than 2^32
  // slots is never made): eight bytes a slot, where the full hash would take sixteen.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = kEmpty;
  };
  static std::uint32_t Short(std::size_t hash) { return static_cast<std::uint32_t>(hash); }

  // The slot a hash goes to first: the hash scaled to the number of slots, which need not be a
  // power of two.
  std::size_t Home(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 32);
  }
  std::size_t After(std::size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }
  // How many slots on from `from` `to` lies, going round the end.
  std::size_t Distance(std::size_t from, std::size_t to) const {
    return to >= from ? to - from : to + slots_.size() - from;
  }

  std::size_t FreeSlot(std::uint32_t hash) const {
    std::size_t slot = Home(hash);
    while (slots_[slot].entry != kEmpty) slot = After(slot);
    return slot;
  }

  void Reindex(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    for (const Slot& slot : old) {
      if (slot.entry != kEmpty) slots_[FreeSlot(slot.hash)] = slot;
    }
  }

  std::vector<Slot> slots_;
};

}  // namespace storage
