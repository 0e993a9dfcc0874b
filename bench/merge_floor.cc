// merge_floor DIR KEYS ROUNDS: the floor of the disk for data-mode runs that merge every key more
// than once. The bare system calls of fsfloor (../shared/bench/fsfloor.c), in the same shape:
// KEYS small files are created, then merged ROUNDS times over, each round once per file in a
// shuffled order (open and read the old file, create the temporary file with 10 writes, close,
// rename it over the old one). Each round is timed on its own: a merge over a file that an earlier
// rename put in place costs the disk more than fsfloor's single merge over a file just written,
// whose blocks the file system has not yet allocated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::perror(what);
  std::fprintf(stderr, "%s\n", path.c_str());
  std::exit(1);
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string PathOf(const std::string& dir, long key, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "/K%07ld.%s", key, extension);
  return dir + name;
}

// The 10 lines fsfloor writes for a key: the key line and 9 values tagged `tag`.
void WriteKeyFile(const std::string& path, long key, const char* tag) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die("open", path);
  char line[64];
  int n = std::snprintf(line, sizeof line, "KEY%07ld          \r\n", key);
  if (::write(fd, line, static_cast<std::size_t>(n)) != n) Die("write", path);
  for (int i = 1; i < 10; ++i) {
    n = std::snprintf(line, sizeof line, "%d %s%07ld-%02d\r\n", i, tag, key, i);
    if (::write(fd, line, static_cast<std::size_t>(n)) != n) Die("write", path);
  }
  if (::close(fd) != 0) Die("close", path);
}

void Merge(const std::string& dir, long key) {
  const std::string path = PathOf(dir, key, "DDA");
  const std::string temp = PathOf(dir, key, "DD$");
  char buffer[4096];
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Die("open", path);
  if (::read(fd, buffer, sizeof buffer) <= 0) Die("read", path);
  ::close(fd);
  WriteKeyFile(temp, key, "MERGED");
  if (::rename(temp.c_str(), path.c_str()) != 0) Die("rename", temp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: merge_floor DIR KEYS ROUNDS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long keys = std::strtol(argv[2], nullptr, 10);
  const long rounds = std::strtol(argv[3], nullptr, 10);
  if (keys < 1 || rounds < 1) {
    std::fprintf(stderr, "KEYS and ROUNDS must be positive\n");
    return 2;
  }
  ::mkdir(dir.c_str(), 0755);  // may exist already

  const double start = Seconds();
  for (long key = 0; key < keys; ++key) WriteKeyFile(PathOf(dir, key, "DDA"), key, "VALUE");
  std::printf("create %.2f us/file", (Seconds() - start) / static_cast<double>(keys) * 1e6);

  std::vector<long> order(static_cast<std::size_t>(keys));
  std::iota(order.begin(), order.end(), 0L);
  std::mt19937 random(20240601);
  double all_rounds = 0;
  for (long round = 1; round <= rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    const double round_start = Seconds();
    for (const long key : order) Merge(dir, key);
    const double spent = Seconds() - round_start;
    all_rounds += spent;
    std::printf("  round %ld %.2f us/file", round, spent / static_cast<double>(keys) * 1e6);
  }
  std::printf("  merge %.2f us/file\n", all_rounds / static_cast<double>(keys * rounds) * 1e6);
  return 0;
}
