// What only Windows shows: names in the OEM code page, the system's own matching of names,
// devices, appends that follow the file's end, and Ctrl-C.
#include "platform/env_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whole_file_io.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class WindowsEnvTest : public ::testing::Test {
 protected:
  WindowsEnvTest() : in_dir_(dir_.path()) {}

  void WriteFile(std::string_view name, std::string_view bytes) {
    ASSERT_TRUE(WriteWholeFile(env_, name, bytes).ok()) << name;
  }

  std::string ReadFile(std::string_view name) {
    std::string bytes;
    return ReadWholeFile(env_, name, &bytes).ok() ? bytes : "<error>";
  }

  std::vector<std::string> Listing(std::string_view dir) {
    std::vector<std::string> names;
    EXPECT_TRUE(env_.ListDirectory(dir, &names).ok()) << dir;
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  WindowsEnv env_;
};

TEST_F(WindowsEnvTest, TheSystemMatchesNamesInAnyCaseWithEitherSeparator) {
  ASSERT_TRUE(env_.MakeDirectory("dda").ok());
  WriteFile("dda/00010000.dda", "old");
  EXPECT_EQ(ReadFile("DDA\\00010000.DDA"), "old");
  WriteFile("DDA\\00010000.DD$", "new");
  ASSERT_TRUE(env_.Rename("DDA\\00010000.DD$", "Dda\\00010000.Dda").ok());
  // One file is left, whichever spelling the system gives it.
  const std::vector<std::string> names = Listing("dda");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(CompareStringOrdinal(std::filesystem::path(names[0]).c_str(), -1, L"00010000.DDA", -1,
                                   TRUE) == CSTR_EQUAL)
      << names[0];
  EXPECT_EQ(ReadFile("dda/00010000.dda"), "new");
}

TEST_F(WindowsEnvTest, NamesAreTheProgramsBytesInTheOemCodePage) {
  // "\x81" is u with diaeresis in the code pages of the DOS forms application's users (437, 850).
  const std::string name = "K\x81nde.dbf";
  WriteFile(name, "x");
  EXPECT_EQ(Listing(""), std::vector<std::string>{name});
  EXPECT_EQ(ReadFile(name), "x");
  const UINT code_page = GetOEMCP();
  if (code_page == 437 || code_page == 850) {
    EXPECT_TRUE(std::filesystem::exists(L"K\u00fcnde.dbf"));
  }
}

TEST_F(WindowsEnvTest, DevicesAndWildcardsNameNoFile) {
  WriteFile("DDA", "a file");
  ASSERT_TRUE(env_.MakeDirectory("DIR").ok());
  std::unique_ptr<ReadableFile> readable;
  std::unique_ptr<WritableFile> writable;
  struct Case {
    const char* what;
    IoStatus status;
    IoError expected;
  };
  const Case cases[] = {
      {"a device for reading", env_.OpenForReading("NUL", &readable), IoError::kAccessDenied},
      {"a device for writing", env_.Create("NUL", &writable), IoError::kAccessDenied},
      {"a device in a directory", env_.Create("DIR/NUL", &writable), IoError::kAccessDenied},
      {"a wildcard", env_.OpenForReading("D*A", &readable), IoError::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.code, c.expected) << "system error " << c.status.system_error;
  }
  EXPECT_EQ(ReadFile("DDA"), "a file");
}

TEST_F(WindowsEnvTest, AFileOfOtherNamesIsNeverWrittenInto) {
  WriteFile("SL.CNT", "backup bytes");
  ASSERT_TRUE(CreateHardLinkW(L"backup", L"SL.CNT", nullptr));
  std::unique_ptr<WritableFile> file;
  EXPECT_EQ(env_.OpenForAppending("SL.CNT", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(env_.OpenForWriting("SL.CNT", &file).code, IoError::kAccessDenied);
  EXPECT_EQ(env_.Truncate("SL.CNT", 2).code, IoError::kAccessDenied);
  WriteFile("SL.CNT", "new bytes");
  EXPECT_EQ(ReadFile("SL.CNT"), "new bytes");
  EXPECT_EQ(ReadFile("backup"), "backup bytes");
}

TEST_F(WindowsEnvTest, AppendsGoToTheEndThatTheFileHasNow) {
  WriteFile("DDA.LST", "one");
  std::unique_ptr<WritableFile> appending;
  ASSERT_TRUE(env_.OpenForAppending("DDA.LST", &appending).ok());
  WriteFile("DDA.LST", "three");
  ASSERT_TRUE(appending->Append("+").ok());
  ASSERT_TRUE(appending->Close().ok());
  EXPECT_EQ(ReadFile("DDA.LST"), "three+");
}

// Ctrl-C pressed at a console of the test's own, so that it reaches no other program.
TEST_F(WindowsEnvTest, CtrlCIsNoticedAndCutsAPauseShort) {
  const HANDLE handles[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                            GetStdHandle(STD_ERROR_HANDLE)};
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  EXPECT_FALSE(env_.BreakRequested());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // The handler runs on a thread of its own; a pause that missed it would hold the test for an
  // hour.
  env_.SleepForMilliseconds(3'600'000);
  EXPECT_TRUE(env_.BreakRequested());
  {
    WindowsEnv fresh;
    EXPECT_FALSE(fresh.BreakRequested());
  }
  FreeConsole();
  SetStdHandle(STD_INPUT_HANDLE, handles[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, handles[1]);
  SetStdHandle(STD_ERROR_HANDLE, handles[2]);
}

}  // namespace
}  // namespace platform
