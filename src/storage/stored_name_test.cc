/*
 * Runs one typed test over three sizes of the name class, taking a text of each length through
 * construction, copy, copy assignment, self-assignment and both moves, and comparing the view each
 * time.
 */
#include "storage/stored_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace storage {
namespace {

template <typename Name>
class StoredNameTest : public testing::Test {};
using Sizes = testing::Types<StoredName<16>, StoredName<24>, StoredName<31>>;
TYPED_TEST_SUITE(StoredNameTest, Sizes);

TYPED_TEST(StoredNameTest, KeepsNamesInPlaceAndOnTheHeapAlikeThroughCopiesAndMoves) {
  using StoredName = TypeParam;
  // With 16 bytes the lengths are 0, 1, 15, 16 and 200: 15 is the last held in place, 16 the first
  // on the heap.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, StoredName::kInPlace,
                                   StoredName::kInPlace + 1, std::size_t{200}}) {
    SCOPED_TRACE(length);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    StoredName name(text);
    EXPECT_EQ(name.view(), text);
    EXPECT_EQ(name.size(), length);

    StoredName copy(name);
    EXPECT_EQ(copy.view(), text);
    // At 48 characters this is on the heap in all three sizes, so the assignment has a block to
    // release first.
    StoredName assigned(std::string_view("something else, longer than a name held in place"));
    assigned = name;
    EXPECT_EQ(assigned.view(), text);
    // Assigning a name to itself keeps it.
    const StoredName& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.view(), text);

    StoredName moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    // The move zeroes the source's tag, so only one of the two deletes a heap block.
    EXPECT_TRUE(copy.view().empty());  // NOLINT: a name moved from is empty
    StoredName moved_into(std::string_view("x"));
    moved_into = std::move(moved);
    EXPECT_EQ(moved_into.view(), text);
    EXPECT_TRUE(moved.view().empty());  // NOLINT: a name moved from is empty
    EXPECT_EQ(name, moved_into);
  }
}

}  // namespace
}  // namespace storage
