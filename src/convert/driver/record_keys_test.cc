#include "convert/driver/record_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/dbf_builder.h"
#include "testing/fake_env.h"
#include "tools/sample_data.h"

namespace convert {
namespace {

using sample_data::CommonListLine;
using sample_data::CrLfLines;
using ::testsupport::FakeEnv;

TEST(KeyCounts, TheLastRecordOfAKeyIsToldOnce) {
  KeyCounts counts;
  counts.Add("K1");
  counts.Add("K2");
  counts.Add("K1");
  EXPECT_FALSE(counts.CountOff("K1"));
  EXPECT_TRUE(counts.CountOff("K2"));
  EXPECT_TRUE(counts.CountOff("K1"));
  // Past the last, and for a key never counted, no record is the last.
  EXPECT_FALSE(counts.CountOff("K1"));
  EXPECT_FALSE(counts.CountOff("K3"));
}

// Counts the keys of the forms of "Common.lst" in `fake`.
KeyCounts Counted(FakeEnv& fake) {
  std::unique_ptr<platform::ReadableFile> list;
  EXPECT_TRUE(fake.OpenForReading("Common.lst", &list).ok());
  RunState state;
  state.CommonMode = true;
  return CountRecordKeys(fake, state, std::move(list));
}

// The keys as the run takes them: the live records of each form listed, by the form's key field,
// cut to the 30 characters a lookup compares; blank keys, deleted records, forms whose table is
// missing and comment lines count nothing.
TEST(CountRecordKeys, CountsTheKeysOfTheLiveRecordsOfEveryForm) {
  FakeEnv fake;
  const std::string long_key(30, 'L');
  ::testsupport::DbfBuilder a;
  a.Field('C', "KEY", 40).Field('C', "TEXT", 4);
  a.Record({"K1", "x"}).Record({"K2", "y"}, /*deleted=*/true).Record({"", "z"});
  a.Record({long_key + "1", "x"}).Record({long_key + "2", "x"});
  ::testsupport::DbfBuilder b;
  b.Field('C', "TEXT", 4).Field('C', "KEY", 10);
  b.Record({"x", "K1"}).Record({"y", "K3"});
  fake.WriteFile("A.DBF", a.Build());
  fake.WriteFile("B.DBF", b.Build());
  fake.WriteFile("Common.lst", CrLfLines({"* comment", CommonListLine("A.DBF", "1"),
                                          CommonListLine("MISSING.DBF", "1"),
                                          CommonListLine("B.DBF", "1", "2")}));
  KeyCounts counts = Counted(fake);
  EXPECT_FALSE(counts.CountOff("K1"));
  EXPECT_TRUE(counts.CountOff("K1"));
  EXPECT_TRUE(counts.CountOff("K3"));
  EXPECT_FALSE(counts.CountOff("K2"));
  EXPECT_FALSE(counts.CountOff(""));
  EXPECT_FALSE(counts.CountOff(long_key));
  EXPECT_TRUE(counts.CountOff(long_key));
  // Nothing was written, nothing said.
  EXPECT_EQ(fake.ConsoleText(), "");
}

// A key field that is a memo, or no field of the form, cannot be known from the records alone:
// then no key is counted at all, and no record is taken for its key's last.
TEST(CountRecordKeys, AKeyFieldOutsideTheRecordsCountsNoKeyAtAll) {
  for (const char* key_field : {"2", "3"}) {
    SCOPED_TRACE(key_field);
    FakeEnv fake;
    ::testsupport::DbfBuilder a(::testsupport::DbfBuilder::kWithMemo);
    a.Field('C', "KEY", 4).Field('M', "NOTE", 10);
    a.Record({"K1", "0"});
    ::testsupport::DbfBuilder b;
    b.Field('C', "KEY", 4);
    b.Record({"K2"});
    fake.WriteFile("A.DBF", a.Build());
    fake.WriteFile("B.DBF", b.Build());
    fake.WriteFile("Common.lst", CrLfLines({CommonListLine("B.DBF", "1"),
                                            CommonListLine("A.DBF", "1", key_field)}));
    KeyCounts counts = Counted(fake);
    EXPECT_FALSE(counts.CountOff("K2"));
    EXPECT_FALSE(counts.CountOff("K1"));
  }
}

}  // namespace
}  // namespace convert
