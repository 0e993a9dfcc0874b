// The console as convert uses it: yellow on blue, messages as lines, a few at the top left of the
// screen, pauses after some of them. On a terminal it uses ANSI sequences; elsewhere (a log, a
// pipe) it writes plain lines and does not pause. The terminal is left as it was found when the
// program ends (the system's console sees to that). Every write first checks the break key: when it
// was pressed, "^C" and a line end are written and the program ends with exit code 255. A write
// that fails ends the program through the fatal error path.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace common {

// Sets yellow (14) on blue (1), clears the screen and puts the cursor at column 1, row 1. A user
// who set NO_COLOR (to anything but nothing) gets the terminal's own colours.
void StartScreen(platform::Env& env);
// False when the user asked for no colours (NO_COLOR set, and not empty).
bool ColoursWanted(platform::Env& env);
// Writes the text and a line end, in one write.
void WriteConsoleLine(platform::Env& env, std::string_view text);
// Writes the text at column 1, row 1 without a line end; when the console is no terminal, the
// text is written as a line of its own.
void WriteConsoleAtHome(platform::Env& env, std::string_view text);
// How long the console pauses after each kind of message, so that a user at the terminal can read
// it.
inline constexpr int kDdaFileErrorPause = 2000;   // a DDA file that cannot be opened or created
inline constexpr int kTableNotFoundPause = 2000;  // a data table that does not open
inline constexpr int kMemoMissingPause = 1500;    // a memo file that does not open
inline constexpr int kNoMemoryPause = 1200;       // a form whose record lines do not fit

// When the break key has been pressed, writes "^C" and a line end and ends the program with exit
// code 255; otherwise does nothing. Every console write does this first.
void CheckBreakKey(platform::Env& env);

// Waits `milliseconds` when the console is a terminal; does nothing otherwise.
void PauseConsole(platform::Env& env, int milliseconds);

}  // namespace common
