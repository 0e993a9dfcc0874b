/*
 * Tests the room check at two levels: in process, on a fake Env whose free room each case sets,
 * and as the built program run in a temporary directory. The fake cases pin the exact boundary and
 * text; the program runs confirm the exit codes and output on real file systems.
 */
#include "roomgate/free_space_check.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_env.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace roomgate {
namespace {

std::string ShortfallText(const std::string& available) {
  // The required figure is spelled out rather than built from kRequiredRoom, so changing that
  // constant makes these tests fail.
  return "          Insufficient disk space on this drive to do conversion. \r\n"
         "                   Disk space available: " +
         available +
         " bytes\r\n"
         "                   Disk space required:  2500000 bytes\r\n";
}

TEST(FREESPACE, ComparesWithTheRequiredRoom) {
  struct Case {
    std::int64_t free_room;
    bool enough;
    const char* shown;
  };
  // The comparison is strict, hence one refusal at the limit and a pass one byte above. The low 32
  // bits of 1 << 40 are all zero, so a cut to 32 bits would turn that pass into a refusal.
  const Case cases[] = {
      {2'500'000, false, "2500000"},     {2'500'001, true, ""}, {0, false, "0"}, {-1, false, "-1"},
      {std::int64_t{1} << 40, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_room);
    testsupport::FakeEnv env;
    env.SetFreeSpace(c.free_room);
    EXPECT_EQ(FREESPACE(env), c.enough);
    // Compared before RunRoomGate, which repeats the check and writes the shortfall text a second
    // time.
    EXPECT_EQ(env.StandardOutput(), c.enough ? "" : ShortfallText(c.shown));
    EXPECT_EQ(RunRoomGate(env), c.enough ? 0 : 101);
    EXPECT_EQ(env.ConsoleText(), "");
  }
}

TEST(RoomGateProgram, PassesOnTheMachinesDisk) {
  testsupport::TempDir dir;
  const testsupport::ProgramResult result =
      testsupport::RunProgram(ROOMGATE_BINARY, {}, dir.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  EXPECT_EQ(result.std_err, "");
}

TEST(RoomGateProgram, RefusesATinyDrive) {
  testsupport::TempDir dir;
  // Declared outside the block because the checks below use it after the scope of the mount has
  // ended.
  testsupport::ProgramResult result;
  {
    const testsupport::TmpfsMount disk(dir.path(), std::size_t{1} << 20);
    if (!disk.error().empty())
      GTEST_SKIP() << "skipped: cannot mount a tmpfs here: " << disk.error();
    result = testsupport::RunProgram(ROOMGATE_BINARY, {}, dir.path());
  }
  EXPECT_EQ(result.exit_code, 101);
  // A 1 MiB tmpfs has at most 1,048,576 bytes free; the exact figure is the file system's.
  const std::string prefix =
      "          Insufficient disk space on this drive to do conversion. \r\n"
      "                   Disk space available: ";
  ASSERT_EQ(result.std_out.substr(0, prefix.size()), prefix);
  const std::string rest = result.std_out.substr(prefix.size());
  const std::size_t digits = rest.find(' ');
  ASSERT_NE(digits, std::string::npos);
  // A failed query would be shown as -1, which parses here and then fails the lower bound.
  const long long shown = std::stoll(rest.substr(0, digits));
  EXPECT_GE(shown, 0);
  EXPECT_LE(shown, 1 << 20);
  EXPECT_EQ(rest.substr(digits),
            " bytes\r\n                   Disk space required:  2500000 bytes\r\n");
}

}  // namespace
}  // namespace roomgate
