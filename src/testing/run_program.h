// Runs a real program of ours in a given directory and collects what it wrote: for end-to-end
// tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exit_code = -1;   // the exit code, or -1 when the program did not exit normally
  int signal = 0;       // the signal that ended it, 0 when none
  std::string std_out;  // bytes written on standard output
  std::string std_err;  // bytes written on standard error (the console)
  // Windows: the programs end the lines of a redirected output with CR LF; both outputs are given
  // here with LF line ends, as on other systems, and this says whether every line of them ended
  // with CR LF. Elsewhere always false.
  bool crlf_lines = false;
};

// Runs `program` with `args` in `directory`, standard input closed, and waits for it to end.
// With a `timeout_seconds` above 0, a program still running after that long is ended (by SIGALRM
// on POSIX, TerminateProcess on Windows; `signal` is then not 0), so that a test of a program that
// would hang fails instead of hanging.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, unsigned timeout_seconds = 0);

// Sets this process's environment variable `name`, which the programs that RunProgram runs
// inherit, to `value`; nullopt removes it.
void SetProgramVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace testsupport
