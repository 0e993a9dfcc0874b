// Runs a program with its standard output and standard error captured through pipes, on Windows.
#include <windows.h>

#include <string>
#include <thread>

#include "testing/run_program.h"

namespace testsupport {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), wide);
  return out;
}

// One argument as the C runtime of the child splits its command line: quoted when it is empty or
// holds blanks or quotes; backslashes are doubled before a quote.
void AppendArgument(const std::wstring& arg, std::wstring* line) {
  if (!line->empty()) line->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, L'\\');
  line->push_back(L'"');
}

void Drain(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    sink->append(buffer, count);
  }
  CloseHandle(pipe);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, unsigned timeout_seconds) {
  ProgramResult result;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read;
  HANDLE out_write;
  HANDLE err_read;
  HANDLE err_write;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) return result;
  if (!CreatePipe(&err_read, &err_write, &inherited, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherited, OPEN_EXISTING, 0, nullptr);

  // The program's path is taken from here: the child starts in another directory.
  const std::wstring program_path = Wide(program);
  std::wstring full_path(MAX_PATH, L'\0');
  const DWORD length = GetFullPathNameW(program_path.c_str(), static_cast<DWORD>(full_path.size()),
                                        full_path.data(), nullptr);
  full_path.resize(length > 0 && length < MAX_PATH ? length : 0);
  std::wstring command_line;
  AppendArgument(full_path, &command_line);
  for (const std::string& arg : args) AppendArgument(Wide(arg), &command_line);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring wide_directory = Wide(directory);
  const bool started =
      CreateProcessW(full_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     wide_directory.c_str(), &startup, &process) != 0;
  // Only the child keeps the writing ends, so the pipes end when it does.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
  }
  CloseHandle(process.hThread);
  bool timed_out = false;
  std::thread timer;
  if (timeout_seconds > 0) {
    timer = std::thread([&] {
      if (WaitForSingleObject(process.hProcess, timeout_seconds * 1000) == WAIT_TIMEOUT) {
        timed_out = true;
        TerminateProcess(process.hProcess, 1);
      }
    });
  }
  // Both pipes are read at once, so that a child that fills one is never left waiting.
  std::thread err_reader(Drain, err_read, &result.std_err);
  Drain(out_read, &result.std_out);
  err_reader.join();
  result.crlf_lines = true;
  for (std::string* output : {&result.std_out, &result.std_err}) {
    std::string lf;
    for (std::size_t i = 0; i < output->size(); ++i) {
      if ((*output)[i] == '\n' && (i == 0 || (*output)[i - 1] != '\r')) result.crlf_lines = false;
      if ((*output)[i] == '\r' && i + 1 < output->size() && (*output)[i + 1] == '\n') continue;
      lf.push_back((*output)[i]);
    }
    *output = std::move(lf);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  if (timer.joinable()) timer.join();
  if (timed_out) {
    result.signal = 1;
    CloseHandle(process.hProcess);
    return result;
  }
  DWORD exit_code = 0;
  // An exception that ends a program leaves its code (0xC0000005, ...) as the exit code: that is no
  // normal exit.
  if (GetExitCodeProcess(process.hProcess, &exit_code) && exit_code <= 255) {
    result.exit_code = static_cast<int>(exit_code);
  }
  CloseHandle(process.hProcess);
  return result;
}

void SetProgramVariable(const std::string& name, const std::optional<std::string>& value) {
  // The programs are started with this process's own environment block.
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace testsupport
