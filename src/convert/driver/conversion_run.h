// The conversion run: the main program of convert, from the banner to the end of the forms list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "convert/state/run_state.h"
#include "platform/env.h"

namespace convert {

// The exit code of a run that found the data directory held by another run.
inline constexpr int kDirectoryInUseExitCode = 75;

// Holds the current directory for as long as `*lock` lives, against every other run. When
// another run holds it, writes "*** Data directory in use by another conversion ***" and gives
// false. Any other failure to hold it ends the program through the fatal error path.
bool HoldDataDirectory(platform::Env& env, std::unique_ptr<platform::DirectoryLock>* lock);

// Runs one conversion in the current directory of `env` and gives the exit code (0 for every
// orderly end). `env` takes names as they stand on disk; the run's own names (any case, "\" as
// separator) are resolved above it by a NameResolvingEnv. Shows the banner and takes the current
// directory for the whole run: when another run holds it, writes "*** Data directory in use by
// another conversion ***" and gives kDirectoryInUseExitCode with no file touched. Then takes the
// parameters in order: each "2" selects common mode and erases "DDA.LST" and "SL.CNT", any other
// writes "Converting Data Files". Walks the forms list ("Common.lst" in common mode, else
// "DATA.LST") line by line; for each line that names a data table holding data it converts the
// form: every live record of the table is written into the DDA file of its key. Each forms-list
// line gets a fresh state.Form of state.FormMemoryBytes, freed when the line is done. Ends early,
// with 0, when the forms list does not open or a line cannot be read, when a data table does not
// open, and when the line store cannot be built ("Not enough memory."). A block buffer that cannot
// be had and an unexpected I/O failure end the program through the fatal error path (its runtime
// error number as the exit code), a break key press with exit code 255; neither returns. The DDA
// files, "DDA.LST" and "SL.CNT" are held in memory and written back once (see
// storage::WriteBackEnv), within the memory kWriteBackVariable gives; with 0, or with fewer than
// kWriteBackOpenFiles files allowed open, every change is written through at once. A call that
// meets the limit of open files ends the program with runtime error 4 (common::OpenLimitEnv). A
// kWriteBackVariable that is no plain decimal number is a usage error: its line on the console,
// exit code 2, no file touched.
int RunConversion(platform::Env& env, RunState& state, std::span<const std::string_view> args,
                  std::string_view program = "convert");

// The environment variable that sets the memory, in bytes, that holds the DDA files, "DDA.LST" and
// "SL.CNT" of a run until they are written back (0: every change is written at once).
inline constexpr std::string_view kWriteBackVariable = "CONVERT_WRITE_BACK_BYTES";

// Below this many files allowed open at once, a run writes every change through, as with a budget
// of 0: the write-back holds more files open than the run itself.
inline constexpr std::int64_t kWriteBackOpenFiles = 64;

}  // namespace convert
