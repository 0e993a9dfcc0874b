#include "storage/name_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace storage {
namespace {

// Few hashes for many names, so that long runs of slots form, wrap past the end of the index and
// are mended by erasing.
// The last of the five goes to the last slot.
struct CrowdedHash {
  std::size_t operator()(std::string_view name) const {
    static constexpr std::uint32_t kHashes[] = {0, 0x40000000, 0x80000000, 0xC0000000, 0xFFFFFFFF};
    unsigned sum = 0;
    for (const char c : name) sum += static_cast<unsigned char>(c);
    return kHashes[sum % 5u];
  }
};

template <typename Table>
void ExpectSame(const Table& table, const std::map<std::string, int>& model) {
  ASSERT_EQ(table.size(), model.size());
  for (const auto& [name, value] : model) {
    const int* found = table.Find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(*found, value) << name;
  }
  std::map<std::string, int> listed;
  for (const auto& [name, value] : table) listed.emplace(name, value);
  EXPECT_EQ(listed, model);
}

// Adds, finds and erases at random against a std::map, with the real hash and with one under
// which most names collide; every entry's place leads back to it.
template <typename Table>
void RunAgainstModel(unsigned seed) {
  Table table;
  std::map<std::string, int> model;
  std::mt19937 random(seed);
  for (int step = 0; step < 20000; ++step) {
    // Names kept in place and names too long for that, which live on the heap.
    const std::string name = (random() % 3 == 0 ? "DDA/A DIRECTORY OF A LONGER NAME/" : "DDA/") +
                             std::to_string(random() % 700) + ".DDA";
    switch (random() % 4) {
      case 0:
      case 1: {
        bool added = false;
        auto& entry = table.GetEntry(name, &added);
        entry.value = step;
        EXPECT_EQ(added, !model.contains(name)) << name;
        EXPECT_EQ(&table.AtPlace(table.PlaceOf(entry)), &entry) << name;
        model[name] = step;
        break;
      }
      case 2:
        EXPECT_EQ(table.Erase(name), model.erase(name) == 1) << name;
        break;
      default: {
        const auto* found = table.FindEntry(name);
        EXPECT_EQ(found != nullptr, model.contains(name)) << name;
        if (found != nullptr) {
          EXPECT_EQ(found->value, model[name]);
          // Mostly another entry than the one got last: its place is looked up.
          EXPECT_EQ(&table.AtPlace(table.PlaceOf(*found)), found) << name;
        }
      }
    }
    if (step % 5000 == 0) ExpectSame(table, model);
  }
  ExpectSame(table, model);
  for (auto it = model.begin(); it != model.end(); it = model.erase(it)) {
    ASSERT_TRUE(table.Erase(it->first));
  }
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Find("DDA/1.DDA"), nullptr);
}

TEST(NameTable, AgreesWithAnOrderedMapThroughAddsAndErases) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    RunAgainstModel<NameTable<int>>(seed);
    RunAgainstModel<NameTable<int, CrowdedHash>>(seed);
  }
}

TEST(NameTable, ValuesStayInPlaceWhileTheTableGrows) {
  NameTable<std::string> table;
  std::string& first = table.Get("first");
  first = "kept";
  table.Reserve(10);
  for (int i = 0; i < 5000; ++i) table.Get("name" + std::to_string(i)) = std::to_string(i);
  EXPECT_EQ(&table.Get("first"), &first);
  EXPECT_EQ(first, "kept");
  // Erasing leaves every other entry where it is, and the next entry added takes the erased
  // one's place, value-initialised.
  const std::string& last = table.Get("name4999");
  ASSERT_TRUE(table.Erase("first"));
  EXPECT_EQ(table.Find("first"), nullptr);
  EXPECT_EQ(table.Find("name4999"), &last);
  EXPECT_EQ(last, "4999");
  EXPECT_EQ(table.size(), 5000u);
  EXPECT_EQ(&table.Get("second"), &first);
  EXPECT_EQ(first, "");
  EXPECT_EQ(table.size(), 5001u);
  table.Clear();
  EXPECT_EQ(table.Find("name1"), nullptr);
  EXPECT_EQ(table.Get("name1"), "");
}

}  // namespace
}  // namespace storage
