// The DDA file work of one record on the real file system, through PosixEnv and NameResolvingEnv
// in a temporary data directory: a new DDA file (DDA table lookup, serial counter, the file of a
// key line and 9 values, the DDA table entry) and the merge of a record into such a 10-line file.
// Compare with fsfloor's create and merge figures on the same disk:
//   cc -O2 -o /tmp/fsfloor ../shared/bench/fsfloor.c && /tmp/fsfloor /tmp/ff 20000
//   merge_bench 2>/tmp/console.txt   (the console goes to a file, as in a batch run)
// Like fsfloor, the merge goes into files written a moment before, whose blocks the file system
// has not yet allocated; merges into files that an earlier merge replaced cost the disk more, and
// are set against their own floor (merge_floor) in convert_bench.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "convert/dda/dda_file.h"
#include "platform/env_posix.h"
#include "storage/name_resolving_env.h"
#include "testing/dda_record.h"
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
  storage::NameResolvingEnv env{posix};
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

}  // namespace
}  // namespace convert

BENCHMARK_MAIN();
