#include "storage/file_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace storage {
namespace {

// Resizes `held` and `model` alike, writing `fill` over the new bytes of each.
void GrowBoth(FileBytes& held, std::string& model, std::size_t size, char fill) {
  const std::size_t old = model.size();
  held.Resize(size);
  model.resize(size);
  for (std::size_t i = old; i < size; ++i) {
    EXPECT_EQ(held.data()[i], 0) << "byte " << i << " of a growth is not zero";
    held.data()[i] = model[i] = fill;
  }
}

// Growing by parts, cutting and growing again keep every byte, in whole blocks and grown ones.
TEST(FileBytesTest, KeepsItsBytesThroughGrowingCuttingAndMoving) {
  for (const std::string_view start : {std::string_view(), std::string_view("whole file\r\n")}) {
    SCOPED_TRACE(start);
    FileBytes held(start);
    std::string model(start);
    EXPECT_EQ(held.view(), model);
    char fill = 'a';
    for (const std::size_t size :
         {13u, 14u, 16u, 17u, 31u, 33u, 1000u, 5u, 0u, 3u, 64u, 65u, 4097u}) {
      if (size < model.size()) {
        held.Resize(size);
        model.resize(size);
      } else {
        GrowBoth(held, model, size, fill++);
      }
      ASSERT_EQ(held.view(), model) << "after resizing to " << size;
    }
    FileBytes moved(std::move(held));
    EXPECT_EQ(moved.view(), model);
    EXPECT_EQ(held.size(), 0u);
    held = std::move(moved);
    EXPECT_EQ(held.view(), model);
    EXPECT_EQ(moved.size(), 0u);
  }
}

}  // namespace
}  // namespace storage
