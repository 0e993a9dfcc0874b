// A name kept in a table of tens of thousands: held in place up to 31 bytes, where a string holds
// 15, one fewer than a DDA file's name with its directory ("DDA/00010000.DDA").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace storage {

class StoredName {
 public:
  static constexpr std::size_t kInPlace = 31;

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
  // pointer and length in the first bytes.
  static constexpr std::size_t kTag = kInPlace;
  static constexpr char kOnHeap = static_cast<char>(0xFF);
  struct Heap {
    char* data;
    std::size_t size;
  };

  bool OnHeap() const { return bytes_[kTag] == kOnHeap; }
  Heap HeapPart() const {
    Heap heap;
    std::memcpy(&heap, bytes_, sizeof heap);
    return heap;
  }
  void Assign(std::string_view name) {
    if (name.size() <= kInPlace) {
      if (!name.empty()) std::memcpy(bytes_, name.data(), name.size());
      bytes_[kTag] = static_cast<char>(name.size());
      return;
    }
    Heap heap{new char[name.size()], name.size()};
    std::memcpy(heap.data, name.data(), name.size());
    std::memcpy(bytes_, &heap, sizeof heap);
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

  alignas(Heap) char bytes_[kInPlace + 1];
};

}  // namespace storage
