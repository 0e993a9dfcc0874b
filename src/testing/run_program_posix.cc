// Runs a program with its standard output and standard error captured through pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "testing/run_program.h"

namespace testsupport {
namespace {

// Reads both pipes in turn as data arrives, because a child blocked on one full pipe would never
// finish the other. Closes each descriptor at its end of file.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed writing end can show up as POLLHUP without POLLIN; the read must still happen,
      // since its result of 0 is what closes the slot.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished slot can stay and the indexes still
        // match sinks.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, unsigned timeout_seconds) {
  ProgramResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  // Built before the fork, so the child need not allocate memory. The pointers refer to the
  // caller's strings, and execv needs the closing null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The directory changes before execv, so a relative program path is looked up from there. If
    // either step fails, the caller sees exit code 127. _exit keeps the child from flushing stdio
    // buffers copied from the parent.
    if (chdir(directory.c_str()) != 0) _exit(127);
    // A pending alarm survives the exec.
    if (timeout_seconds > 0) alarm(timeout_seconds);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these writing ends, Drain would never see an end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Draining comes before waitpid, because a child stuck on a full pipe would never end.
  Drain(out_pipe[0], err_pipe[0], &result.std_out, &result.std_err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by the alarm keeps exit_code -1 and gets SIGALRM in signal.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void SetProgramVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // An empty string sets the variable to empty; only nullopt removes it.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace testsupport
