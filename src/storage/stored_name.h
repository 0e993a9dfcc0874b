// A name kept in a table of tens of thousands: held in place up to kBytes - 1 bytes, where a string
// holds 15, one fewer than a DDA file's name with its directory ("DDA/00010000.DDA"). Longer names
// lie on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace storage {

template <std::size_t kBytes>
class StoredName {
 public:
  static constexpr std::size_t kInPlace = kBytes - 1;

  StoredName() { bytes_[kTag] = 0; }
  explicit StoredName(std::string_view name) { Assign(name); }
  StoredName(const StoredName& other) { Assign(other.view()); }
  StoredName(StoredName&& other) noexcept { Take(other); }
  StoredName& operator=(const StoredName& other) {
    if (this != &other) {
      Release();
      Assign(other.view());
    }
    return *this;
  }
  StoredName& operator=(StoredName&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~StoredName() { Release(); }

  std::string_view view() const {
    if (!OnHeap()) return {bytes_, static_cast<std::size_t>(bytes_[kTag])};
    const Heap heap = HeapPart();
    return {heap.data, heap.size};
  }
  operator std::string_view() const { return view(); }  // NOLINT: a name reads as a view
  std::size_t size() const { return view().size(); }

  friend bool operator==(const StoredName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const StoredName& a, const StoredName& b) { return a.view() == b.view(); }

 private:
  // The last byte tells the length of a name in place, or kOnHeap: a longer name keeps its
  // pointer and length in the first bytes (a name is far shorter than 4 GiB).
  static constexpr std::size_t kTag = kInPlace;
  static constexpr char kOnHeap = static_cast<char>(0xFF);
  struct Heap {
    char* data;
    std::uint32_t size;
  };
  static constexpr std::size_t kHeapBytes = sizeof(char*) + sizeof(std::uint32_t);

  bool OnHeap() const { return bytes_[kTag] == kOnHeap; }
  Heap HeapPart() const {
    Heap heap;
    std::memcpy(&heap.data, bytes_, sizeof heap.data);
    std::memcpy(&heap.size, bytes_ + sizeof heap.data, sizeof heap.size);
    return heap;
  }
  void Assign(std::string_view name) {
    if (name.size() <= kInPlace) {
      if (!name.empty()) std::memcpy(bytes_, name.data(), name.size());
      bytes_[kTag] = static_cast<char>(name.size());
      return;
    }
    const Heap heap{new char[name.size()], static_cast<std::uint32_t>(name.size())};
    std::memcpy(heap.data, name.data(), name.size());
    std::memcpy(bytes_, &heap.data, sizeof heap.data);
    std::memcpy(bytes_ + sizeof heap.data, &heap.size, sizeof heap.size);
    bytes_[kTag] = kOnHeap;
  }
  void Take(StoredName& other) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
  }
  void Release() {
    if (OnHeap()) delete[] HeapPart().data;
    bytes_[kTag] = 0;
  }

  static_assert(kInPlace >= kHeapBytes && kInPlace < 0xFF);

  alignas(char*) char bytes_[kInPlace + 1];
};

}  // namespace storage
