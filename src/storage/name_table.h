// A table of many names, each with a value: the tables of file names that the layers keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/stored_name.h"

namespace storage {

// A run looks names up in tables of tens of thousands at every record, each time in a part of the
// table that is no longer in the processor's cache. A node-based map reads a bucket, the node
// before the one it looks for and that node, each elsewhere in memory; here a lookup reads one
// slot of an open-addressed index (the name's hash and where its entry lies), then the entry.
//
// Entries lie one after another in a deque, and stay where they are until they are erased:
// references to an entry stay valid until then. An erased entry's place takes the next entry
// added. Iteration goes over the entries in the order of their places, which no caller may rely
// on.
template <typename Value, typename Hash = std::hash<std::string_view>>
class NameTable {
 public:
  struct Entry {
    StoredName name;
    [[no_unique_address]] Value value;  // a table of names alone takes no room for values
  };

  // Goes over the places, passing those of erased entries by.
  template <typename Table, typename Reference>
  class Iterator {
   public:
    Iterator(Table* table, std::size_t place) : table_(table), place_(place) { Skip(); }
    Reference operator*() const { return table_->entries_[place_]; }
    auto* operator->() const { return &table_->entries_[place_]; }
    Iterator& operator++() {
      ++place_;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return place_ == other.place_; }

   private:
    void Skip() {
      while (place_ < table_->live_.size() && !table_->live_[place_]) ++place_;
    }
    Table* table_;
    std::size_t place_;
  };

  NameTable() = default;

  std::size_t size() const { return entries_.size() - free_.size(); }
  bool empty() const { return size() == 0; }
  auto begin() { return Iterator<NameTable, Entry&>(this, 0); }
  auto end() { return Iterator<NameTable, Entry&>(this, entries_.size()); }
  auto begin() const { return Iterator<const NameTable, const Entry&>(this, 0); }
  auto end() const { return Iterator<const NameTable, const Entry&>(this, entries_.size()); }

  Value* Find(std::string_view name) {
    Entry* entry = FindEntry(name);
    return entry == nullptr ? nullptr : &entry->value;
  }
  const Value* Find(std::string_view name) const {
    return const_cast<NameTable*>(this)->Find(name);
  }
  // The entry of `name` itself, whose name stays in place as its value does.
  Entry* FindEntry(std::string_view name) {
    const std::size_t slot = Locate(name, Hash{}(name));
    return slot == kNone ? nullptr : &entries_[slots_[slot].entry];
  }
  const Entry* FindEntry(std::string_view name) const {
    return const_cast<NameTable*>(this)->FindEntry(name);
  }

  // The value of `name`, added value-initialised when the table has none; *added (when given)
  // tells whether it was.
  Value& Get(std::string_view name, bool* added = nullptr) { return GetEntry(name, added).value; }
  // The same, giving the entry.
  Entry& GetEntry(std::string_view name, bool* added = nullptr) {
    const std::size_t hash = Hash{}(name);
    std::size_t slot = Locate(name, hash);
    if (added != nullptr) *added = slot == kNone;
    if (slot != kNone) return entries_[slots_[slot].entry];
    if ((size() + 1) * kLoadDenominator > slots_.size() * kLoadNumerator) {
      Reindex(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    }
    std::uint32_t place = 0;
    if (free_.empty()) {
      place = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(Entry{StoredName(name), Value()});
      live_.push_back(true);
    } else {
      place = free_.back();
      free_.pop_back();
      entries_[place].name = StoredName(name);
      live_[place] = true;
    }
    slot = FreeSlot(hash);
    slots_[slot] = Slot{Short(hash), place};
    return entries_[place];
  }

  // Removes `name`; false when the table has no entry of it.
  bool Erase(std::string_view name) {
    std::size_t hole = Locate(name, Hash{}(name));
    if (hole == kNone) return false;
    const std::uint32_t erased = slots_[hole].entry;
    // Slots after the hole whose names hash to it or before it move back into it, so that every
    // name stays reachable from its home slot without a gap.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next].entry != kEmpty;
         next = (next + 1) & mask) {
      const std::size_t home = slots_[next].hash & mask;
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = Slot{};
    // The place keeps no memory of the entry: its value goes now.
    entries_[erased] = Entry{};
    live_[erased] = false;
    free_.push_back(erased);
    return true;
  }

  void Clear() {
    entries_.clear();
    live_.clear();
    free_.clear();
    slots_.clear();
  }

  // Makes room for `count` entries without a new index.
  void Reserve(std::size_t count) {
    std::size_t slots = kFirstSlots;
    while (count * kLoadDenominator > slots * kLoadNumerator) slots *= 2;
    if (slots > slots_.size()) Reindex(slots);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kNone = SIZE_MAX;
  static constexpr std::size_t kFirstSlots = 16;
  // The index grows before it is more than 7/10 full: a lookup then reads one or two slots,
  // which lie side by side.
  static constexpr std::size_t kLoadNumerator = 7;
  static constexpr std::size_t kLoadDenominator = 10;

  // The low half of the name's hash, which also places the slot (an index of more than 2^32
  // slots is never made): eight bytes a slot, where the full hash would take sixteen.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = kEmpty;
  };
  static std::uint32_t Short(std::size_t hash) { return static_cast<std::uint32_t>(hash); }

  std::size_t Locate(std::string_view name, std::size_t hash) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& at = slots_[slot];
      if (at.entry == kEmpty) return kNone;
      if (at.hash == Short(hash) && entries_[at.entry].name == name) return slot;
    }
  }

  std::size_t FreeSlot(std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot].entry != kEmpty) slot = (slot + 1) & mask;
    return slot;
  }

  void Reindex(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    for (const Slot& slot : old) {
      if (slot.entry != kEmpty) slots_[FreeSlot(slot.hash)] = slot;
    }
  }

  std::deque<Entry> entries_;
  std::vector<bool> live_;           // whether each place holds an entry
  std::vector<std::uint32_t> free_;  // the places of erased entries, the latest last
  std::vector<Slot> slots_;          // a power of two of them
};

}  // namespace storage
