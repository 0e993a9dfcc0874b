// The fatal error path: its message on standard output and its exit code.
#include "common/fatal.h"

#include <gtest/gtest.h>

#include "testing/fake_env.h"

namespace common {
namespace {

using platform::IoError;
using platform::IoStatus;

// Each row carries the same second value, 28, even kOk, so the expected number can depend only on
// the error kind.
TEST(ErrorNumberOf, MapsEachKindOfFailure) {
  struct Case {
    IoError error;
    int number;
  };
  const Case cases[] = {
      {IoError::kOk, 0},
      {IoError::kNotFound, kFileNotFound},
      {IoError::kPathNotFound, kPathNotFound},
      {IoError::kTooManyOpenFiles, kTooManyOpenFiles},
      {IoError::kAccessDenied, kAccessDenied},
      {IoError::kReadFault, kDiskReadError},
      {IoError::kWriteFault, kDiskWriteError},
      {IoError::kDiskFull, kDiskWriteError},
      {IoError::kNoMemory, kHeapOverflow},
      {IoError::kOther, kDiskReadError},
  };
  for (const Case& c : cases) {
    // Several rows share a number, so the trace prints the kind's integer value to tell which row
    // failed.
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(ErrorNumberOf(IoStatus::Error(c.error, 28)), c.number);
  }
}

TEST(FatalErrorDeathTest, WritesTheMessageAndExitsWithTheNumber) {
  EXPECT_EXIT(
      {
        testsupport::FakeEnv env;
        FatalError(env, kHeapOverflow, "src/convert/x.cc", 0x12);
      },
      testing::ExitedWithCode(203), "^Runtime error 203 at 6D7F:0012\\.\r\n$");
}

TEST(FatalErrorDeathTest, PadsTheNumberAndTakesTheLineModulo65536) {
  EXPECT_EXIT(
      {
        testsupport::FakeEnv env;
        FatalError(env, kFileNotFound, "a.cc", 0x1ABCD);
      },
      testing::ExitedWithCode(2), "^Runtime error 002 at 55E1:ABCD\\.\r\n$");
}

// Both kinds of separator are cut, so the first two paths reduce to "text_file.cc" and share 2BC1.
// The extension belongs to the base name, so the ".h" file gets another hash.
TEST(FatalErrorDeathTest, PlacesByTheBaseNameOnly) {
  const auto fail_in = [](const char* file) {
    testsupport::FakeEnv env;
    FatalError(env, 100, file, 1);
  };
  EXPECT_EXIT(fail_in("/build/one/src/common/text_file.cc"), testing::ExitedWithCode(100),
              " at 2BC1:0001\\.");
  EXPECT_EXIT(fail_in("C:\\src\\text_file.cc"), testing::ExitedWithCode(100), " at 2BC1:0001\\.");
  EXPECT_EXIT(fail_in("text_file.h"), testing::ExitedWithCode(100), " at F6B5:0001\\.");
}

// File and line come from the default arguments here and change when this test moves, so the
// pattern stops before the place.
TEST(FatalIoErrorDeathTest, ExitsWithTheErrorNumberOfTheFailure) {
  EXPECT_EXIT(
      {
        testsupport::FakeEnv env;
        FatalIoError(env, IoStatus::Error(IoError::kDiskFull, 28));
      },
      testing::ExitedWithCode(101), "^Runtime error 101 at ");
}

}  // namespace
}  // namespace common
