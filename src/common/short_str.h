// ShortStr: a text of at most Bound single-byte characters, held in place. Assigning a longer text
// keeps its first Bound characters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

template <std::size_t Bound = 255>
class ShortStr {
  static_assert(Bound >= 1 && Bound <= 255);

 public:
  ShortStr() = default;
  ShortStr(std::string_view text) { Assign(text); }  // NOLINT: a text converts implicitly
  ShortStr& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), Bound));
    std::copy_n(text.data(), length_, chars_.data());
  }
  // Appends what still fits.
  void Append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Bound - length_);
    std::copy_n(text.data(), n, chars_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  void Resize(std::size_t length) { length_ = static_cast<std::uint8_t>(std::min(length, size())); }
  void Clear() { length_ = 0; }

  std::string_view view() const { return {chars_.data(), length_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return chars_[i]; }
  static constexpr std::size_t bound() { return Bound; }

  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortStr& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, Bound> chars_{};
  std::uint8_t length_ = 0;
};

}  // namespace common
