// Reading a large data table into the line store through the real file system: 1,000,000 records
// of 150 bytes in ten character, numeric, date and logical fields. Reports records per second,
// positioned reads per record, and the allocations made while the records are read.
//
//   table_read_bench [benchmark flags]      writes the table in a temporary directory and times it
//   table_read_bench --write-only=FILE      writes the table to FILE and ends
//   table_read_bench --table=FILE [flags]   times the table in FILE (written by --write-only)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/linestore/line_store.h"
#include "convert/state/run_state.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"
#include "platform/env_posix.h"
#include "platform/env_wrapper.h"
#include "testing/dbf_builder.h"
#include "testing/temp_dir.h"

namespace {

// Constant-initialized, so allocations made before main by other static objects are counted
// correctly too. It is only a tally that orders no other memory, hence the relaxed increments.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Counts every allocation of the program, so the record loop can show that it makes none. The
// replacements pair malloc with free, which is what the warning cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// malloc(0) may return null, but operator new must return a valid pointer, so a size of 0 asks for
// one byte. The library's default array form calls this one, so arrays are counted as well.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// have to give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t kRecords = 1'000'000;
constexpr std::string_view kBenchTable = "BENCH.DBF";

// The field widths add up to 149 bytes, and the deletion mark in front of each record makes 150.
// The record count is set in advance because the header is written before any record exists.
testsupport::DbfBuilder BenchTableLayout() {
  testsupport::DbfBuilder table;
  table.Field('C', "NAME", 30)
      .Field('C', "CITY", 20)
      .Field('N', "AMOUNT", 12, 2)
      .Field('D', "DAY", 8)
      .Field('L', "PAID", 1)
      .Field('C', "NOTE", 40)
      .Field('N', "COUNT", 6)
      .Field('D', "DUE", 8)
      .Field('C', "CODE", 10)
      .Field('N', "RATE", 14, 4)
      .RecordCount(kRecords);
  return table;
}

// Writes the table: values that vary from record to record, every 97th record deleted.
bool WriteBenchTable(platform::Env& env, std::string_view name) {
  const testsupport::DbfBuilder table = BenchTableLayout();
  // Stops when a change to the layout breaks the 150 bytes per record that the benchmark's figures
  // stand for.
  if (table.RecordLengthValue() != 150) return false;
  std::unique_ptr<platform::WritableFile> file;
  if (!env.Create(name, &file).ok()) return false;
  constexpr std::string_view kCities[] = {"London", "Zurich", "Austin", "Boston", "Delft"};
  std::string chunk = table.HeaderBytes();
  for (std::uint32_t n = 1; n <= kRecords; ++n) {
    const std::string number = std::to_string(n);
    const std::string name_value = "Customer " + number;
    // The offsets of 10 and 1000 keep the digit counts fixed without padding: cents run from 10 to
    // 99, months from 10 to 12, days from 10 to 28 and the rate's decimals from 1000 to 9999.
    // Record 100 gets the day 19901115.
    const std::string amount = std::to_string(n % 100000) + "." + std::to_string(10 + n % 90);
    const std::string day = "1990" + std::to_string(10 + n % 3) + std::to_string(10 + n % 19);
    const std::string note = "Note for record " + number + (n % 3 == 0 ? " with more text" : "");
    const std::string count = std::to_string(n % 999);
    const std::string rate = "0." + std::to_string(1000 + n % 9000);
    chunk += table.RecordBytes({name_value, kCities[n % 5], amount, day, n % 2 ? "T" : "F", note,
                                count, "19991231", "C" + std::to_string(n % 777), rate},
                               n % 97 == 0);
    // Records are gathered to about 1 MiB, some 6,990 of them, before each write, so the table is
    // never held whole in memory. The header travels in the first chunk.
    if (chunk.size() >= (1 << 20)) {
      if (!file->Append(chunk).ok()) return false;
      chunk.clear();
    }
  }
  // 0x1A is the end-of-file mark of the dBASE format and follows the last record. This final write
  // also carries the records left over from the last full chunk.
  chunk.push_back(0x1A);
  return file->Append(chunk).ok() && file->Close().ok();
}

// Counts the positioned reads of the files it opens.
class ReadCountingEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  // The wrapped environment opens the file first; only on success is the result replaced by a
  // counting wrapper that takes ownership of it. A failed open passes through unchanged.
  platform::IoStatus OpenForReading(std::string_view name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    const platform::IoStatus status = EnvWrapper::OpenForReading(name, file);
    if (status.ok()) *file = std::make_unique<CountingFile>(std::move(*file), &reads_);
    return status;
  }
  // A running total over all files opened so far; a caller measures a stretch of work by the
  // difference of two readings.
  std::uint64_t reads() const { return reads_; }

 private:
  class CountingFile : public platform::ReadableFile {
   public:
    CountingFile(std::unique_ptr<platform::ReadableFile> file, std::uint64_t* reads)
        : file_(std::move(file)), reads_(reads) {}
    platform::IoStatus Size(std::uint64_t* size) override { return file_->Size(size); }
    platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* delivered) override {
      // Counted before the call, so a read that fails or delivers fewer bytes counts as well. Size
      // and ModificationStamp are passed on uncounted.
      ++*reads_;
      return file_->ReadAt(offset, dst, delivered);
    }
    platform::IoStatus ModificationStamp(std::uint64_t* stamp) override {
      return file_->ModificationStamp(stamp);
    }

   private:
    std::unique_ptr<platform::ReadableFile> file_;
    // Points at the counter inside the ReadCountingEnv and is not owned, so the environment must
    // outlive every file it opened.
    std::uint64_t* reads_;
  };

  std::uint64_t reads_ = 0;
};

// Set by main before the benchmarks run; it may be relative to the current directory.
std::string table_path;  // the table every benchmark reads

// Each iteration is a full pass with a fresh RunState: open the form, prepare its lines, read the
// layout, load every record, finish the table. A failed set-up step ends the benchmark with an
// error instead of reporting a time. `env` is declared outside the loop, so it outlives the files
// of each pass.
void BM_ReadTable(benchmark::State& bench) {
  platform::PosixEnv posix;
  ReadCountingEnv env(posix);
  std::uint64_t records = 0;
  std::uint64_t reads = 0;
  std::uint64_t loop_allocations = 0;
  for (auto _ : bench) {
    convert::RunState state;
    state.DataFileName = table_path;
    state.Form.emplace(state.FormMemoryBytes);
    convert::FormScope& form = *state.Form;
    if (!convert::OpenForm(env, state)) return bench.SkipWithError("table does not open");
    convert::InitRecordLines(form.Lines, form.Budget, state.FieldCount + 2);
    convert::ReadFormLayout(env, state);
    if (state.RunStatus != convert::layout_status::kReady) {
      return bench.SkipWithError("field layout refused");
    }
    // Both snapshots are taken after set-up, so the counters cover the record loop alone. The
    // reported time is wider: it includes opening, layout and finishing, since they run inside the
    // timed iteration.
    const std::uint64_t reads_before = env.reads();
    const std::uint64_t allocations_before = allocations.load();
    std::uint64_t live = 0;
    while (state.RecordNo < state.RecordCount) {
      ++state.RecordNo;
      // Reset before each load, so that the status read afterwards belongs to this record and not
      // to the one before.
      state.RunStatus = convert::kRunStatusOk;
      convert::LoadRecordValues(env, state);
      if (state.RunStatus == convert::values_status::kLoaded) ++live;
    }
    loop_allocations += allocations.load() - allocations_before;
    reads += env.reads() - reads_before;
    records += state.RecordCount;
    // Keeps the compiler from dropping the count of loaded records as an unused result.
    benchmark::DoNotOptimize(live);
    convert::FinishDataTable(state);
  }
  // Deleted records count as items too, since the loop visits them like the others.
  bench.SetItemsProcessed(static_cast<std::int64_t>(records));
  // A value below 1 means that one read serves several records. The divisor is replaced by 1 when
  // no record was read, as after an early end.
  bench.counters["reads_per_record"] =
      static_cast<double>(reads) / static_cast<double>(records == 0 ? 1 : records);
  bench.counters["allocations_per_pass"] =
      static_cast<double>(loop_allocations) / static_cast<double>(bench.iterations());
}
// Wall-clock time is used so that waiting for the disk counts, which CPU time would leave out.
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The two options of this program are taken out first, because the benchmark library would reject
// them as unknown. Everything else, the program name included, is passed on in its original order.
int main(int argc, char** argv) {
  std::vector<char*> args;
  std::string write_only;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--write-only=")) {
      // 13 and 8 are the lengths of the two prefixes. An option with nothing after the equals sign
      // leaves its string empty and so acts as if it had not been given.
      write_only = arg.substr(13);
    } else if (arg.starts_with("--table=")) {
      table_path = arg.substr(8);
    } else {
      args.push_back(argv[i]);
    }
  }
  platform::PosixEnv env;
  if (!write_only.empty()) {
    if (WriteBenchTable(env, write_only)) return 0;
    std::fprintf(stderr, "cannot write %s\n", write_only.c_str());
    return 1;
  }
  // Declared outside the block below so that the temporary directory lasts until the benchmarks
  // have run. Destruction goes in reverse order, so the current-directory object goes before the
  // directory it refers to; keep the two in this order.
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::ScopedCurrentDirectory> in_dir;
  if (table_path.empty()) {
    dir = std::make_unique<testsupport::TempDir>();
    in_dir = std::make_unique<testsupport::ScopedCurrentDirectory>(dir->path());
    // A bare name, found only because the current directory has just been changed. With --table no
    // change is made, so a relative path there keeps the caller's meaning.
    table_path = kBenchTable;
    if (!WriteBenchTable(env, table_path)) {
      std::fprintf(stderr, "cannot write the table\n");
      return 1;
    }
  }
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it knows from `args` and lowers `count`; what is left beyond the
  // program name is reported as an error on the next line.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
