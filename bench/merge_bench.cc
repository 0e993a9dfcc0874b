// The DDA file work of one record on the real file system, through PosixEnv and NameResolvingEnv
// in a temporary data directory: a new DDA file (DDA table lookup, serial counter, the file of a
// key line and 9 values, the DDA table entry) and the merge of a record into such a 10-line file.
// Compare with fsfloor's create and merge figures on the same disk:
//   cc -O2 -o /tmp/fsfloor ../shared/bench/fsfloor.c && /tmp/fsfloor /tmp/ff 20000
//   merge_bench 2>/tmp/console.txt   (the console goes to a file, as in a batch run)
// fsfloor merges into files it wrote a moment before, whose blocks the file system has not yet
// allocated. In a real run the old DDA files were written back long ago, and replacing one then
// frees its blocks, which costs the file system far more. The Settled pair measures that case: the
// bare system calls of fsfloor's merge and our merge, each over files synced to the disk first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "convert/dda/dda_file.h"
#include "convert/dda/dda_test_record.h"
#include "platform/env_posix.h"
#include "platform/name_resolving_env.h"
#include "testing/temp_dir.h"

namespace convert {
namespace {

constexpr int kRecords = 20000;
constexpr int kValues = 9;

struct DataDirectory {
  DataDirectory() {
    env.MakeDirectory("DDA");
    record.state.CommonMode = true;
    for (int line = 1; line <= kValues; ++line) {
      record.Map(static_cast<std::int16_t>(line), static_cast<std::int16_t>(line + 1));
    }
  }

  // Brings the record of key number `key` into its DDA file, with values tagged `tag`.
  void Update(int key, const char* tag) {
    char text[32];
    std::snprintf(text, sizeof text, "KEY%07d", key);
    record.SetField(1, text);
    for (int line = 1; line <= kValues; ++line) {
      std::snprintf(text, sizeof text, "%s%07d-%02d", tag, key, line);
      record.SetField(static_cast<std::int16_t>(line + 1), text);
    }
    ++record.state.RecordNo;
    UpdateDdaFile(env, record.state, record.index, 1);
  }

  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory cwd{dir.path()};
  platform::PosixEnv posix;
  platform::NameResolvingEnv env{posix};
  DdaRecord record;
};

void BM_NewDdaFile(benchmark::State& state) {
  DataDirectory data;
  int key = 0;
  for (auto _ : state) data.Update(key++, "VALUE");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewDdaFile)->Iterations(kRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MergeDdaFile(benchmark::State& state) {
  DataDirectory data;
  for (int key = 0; key < kRecords; ++key) data.Update(key, "VALUE");
  int key = 0;
  for (auto _ : state) data.Update(key++ % kRecords, "MERGED");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeDdaFile)->Iterations(kRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Writes the 10-line file of key `key` at `path` with bare system calls, as fsfloor does.
void WriteFloorFile(const char* path, int key, const char* tag) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "KEY%07d\r\n", key);
  (void)!::write(fd, line, static_cast<std::size_t>(n));
  for (int i = 1; i <= kValues; ++i) {
    n = std::snprintf(line, sizeof line, "%d %s%07d-%02d\r\n", i, tag, key, i);
    (void)!::write(fd, line, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Lets the file system write back and allocate everything written so far.
void Settle() {
  ::sync();
  ::sleep(1);
}

void BM_MergeFloorSettled(benchmark::State& state) {
  testsupport::TempDir dir;
  char path[64];
  char temp[64];
  char buffer[4096];
  for (int key = 0; key < kRecords; ++key) {
    std::snprintf(path, sizeof path, "%s/K%07d.DDA", dir.path().c_str(), key);
    WriteFloorFile(path, key, "VALUE");
  }
  Settle();
  int key = 0;
  for (auto _ : state) {
    std::snprintf(path, sizeof path, "%s/K%07d.DDA", dir.path().c_str(), key);
    std::snprintf(temp, sizeof temp, "%s/K%07d.DD$", dir.path().c_str(), key);
    const int fd = ::open(path, O_RDONLY);
    if (fd >= 0) {
      (void)!::read(fd, buffer, sizeof buffer);
      ::close(fd);
    }
    WriteFloorFile(temp, key, "MERGED");
    ::rename(temp, path);
    key = (key + 1) % kRecords;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeFloorSettled)->Iterations(kRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MergeDdaFileSettled(benchmark::State& state) {
  DataDirectory data;
  for (int key = 0; key < kRecords; ++key) data.Update(key, "VALUE");
  Settle();
  int key = 0;
  for (auto _ : state) data.Update(key++ % kRecords, "MERGED");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeDdaFileSettled)
    ->Iterations(kRecords)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace convert

BENCHMARK_MAIN();
