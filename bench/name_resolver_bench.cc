// Names resolved in a directory of 100,000 DDA files, as a long common-mode run leaves it: opens
// of existing files spelled in another case, and the create, remove and rename of a merge.
// Each pair measures the resolving Env against the plain one given the names on disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/env_posix.h"
#include "storage/name_resolving_env.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kFiles = 100'000;

std::string Name(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

// A scratch directory, current while the benchmarks run, holding "dda" with kFiles files named
// in lower case, and a resolving Env over it that has read the listing. Made once: filling the
// directory takes longer than the measurements.
class DdaDirectory {
 public:
  static DdaDirectory& Get() {
    static DdaDirectory directory;
    return directory;
  }

  platform::PosixEnv& plain() { return plain_; }
  storage::NameResolvingEnv& resolving() { return resolving_; }

 private:
  DdaDirectory() : in_dir_(dir_.path()), resolving_(plain_) {
    if (!plain_.MakeDirectory("dda").ok()) std::abort();
    for (int i = 0; i < kFiles; ++i) {
      std::unique_ptr<platform::WritableFile> file;
      if (!plain_.Create(Name("dda/%08d.dda", i), &file).ok() || !file->Append("KEY\r\n").ok() ||
          !file->Close().ok()) {
        std::abort();
      }
    }
    std::unique_ptr<platform::ReadableFile> file;
    if (!resolving_.OpenForReading("DDA\\00000000.DDA", &file).ok()) std::abort();
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory in_dir_;
  platform::PosixEnv plain_;
  storage::NameResolvingEnv resolving_;
};

// Opens files strided through the directory.
void Open(benchmark::State& state, platform::Env& env, const char* format) {
  int i = 0;
  for (auto _ : state) {
    std::unique_ptr<platform::ReadableFile> file;
    if (!env.OpenForReading(Name(format, i), &file).ok()) std::abort();
    i = (i + 7919) % kFiles;
  }
}

void BM_OpenPlain(benchmark::State& state) {
  Open(state, DdaDirectory::Get().plain(), "dda/%08d.dda");
}
// The program's spelling differs from the disk's in every component.
void BM_OpenResolving(benchmark::State& state) {
  Open(state, DdaDirectory::Get().resolving(), "DDA\\%08d.DDA");
}

// The one-time cost of a fresh resolving Env: reading and grouping the listing of the directory.
void BM_FirstResolution(benchmark::State& state) {
  platform::PosixEnv& plain = DdaDirectory::Get().plain();
  for (auto _ : state) {
    storage::NameResolvingEnv env(plain);
    std::unique_ptr<platform::ReadableFile> file;
    if (!env.OpenForReading("DDA\\00000001.DDA", &file).ok()) std::abort();
  }
}

// One merge: the temporary file is created, the old file removed and the temporary renamed.
void Merge(benchmark::State& state, platform::Env& env, const char* old_format,
           const char* temp_format) {
  int i = 0;
  for (auto _ : state) {
    const std::string old_name = Name(old_format, i);
    const std::string temp_name = Name(temp_format, i);
    std::unique_ptr<platform::WritableFile> file;
    if (!env.Create(temp_name, &file).ok() || !file->Append("KEY\r\n").ok() ||
        !file->Close().ok() || !env.Remove(old_name).ok() ||
        !env.Rename(temp_name, old_name).ok()) {
      std::abort();
    }
    i = (i + 7919) % kFiles;
  }
}

void BM_MergePlain(benchmark::State& state) {
  Merge(state, DdaDirectory::Get().plain(), "dda/%08d.dda", "dda/%08d.dd$");
}
// Runs after the plain benchmarks: its renames give the files the program's spelling.
void BM_MergeResolving(benchmark::State& state) {
  Merge(state, DdaDirectory::Get().resolving(), "DDA\\%08d.DDA", "DDA\\%08d.DD$");
}

BENCHMARK(BM_OpenPlain);
BENCHMARK(BM_OpenResolving);
BENCHMARK(BM_FirstResolution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePlain);
BENCHMARK(BM_MergeResolving);

}  // namespace
