// The memo texts of 1,000 records from a memo file without a single end mark, through the real
// file system: each text then runs on to the end of the file, of which only the first 16,830
// characters count. The file is letters throughout, or zero bytes (which a text drops) but for
// 100 letters at the block of each record. With the memo file 4 MiB, 16 MiB and 64 MiB long, the
// time per record must stay the same: a record costs its own text, not the rest of the file.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "convert/linestore/line_store.h"
#include "convert/state/run_state.h"
#include "convert/table/field_layout.h"
#include "convert/table/field_values.h"
#include "convert/table/form_setup.h"
#include "platform/env_posix.h"
#include "testing/dbf_builder.h"
#include "testing/dbt_builder.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kRecords = 1000;

// Writes MEMO.DBF and MEMO.DBT: a memo file of `megabytes` MiB and no end mark, and records whose
// texts start spread evenly over it; letters throughout, or with `zeros` 100 letters at each
// record's block and zero bytes elsewhere.
bool WriteMemoForm(platform::Env& env, std::size_t megabytes, bool zeros) {
  constexpr std::size_t kBlock = testsupport::DbtBuilder::kBlockSize;
  const std::size_t blocks = (megabytes << 20) / kBlock;
  std::string bytes(blocks * kBlock, zeros ? '\0' : 'm');
  testsupport::DbfBuilder table(testsupport::DbfBuilder::kWithMemo);
  table.Field('C', "ID", 6).Field('M', "NOTE", 10);
  for (int k = 0; k < kRecords; ++k) {
    const std::size_t block = 1 + static_cast<std::size_t>(k) * (blocks - 1) / kRecords;
    table.Record({std::to_string(k), std::to_string(block)});
    for (std::size_t i = 0; i < 100; ++i)
      bytes[(block - 1) * kBlock + i] = static_cast<char>('a' + i % 26);
  }
  testsupport::DbtBuilder memo;
  memo.PutBytes(1, bytes);
  for (const auto& [name, content] :
       {std::pair<const char*, std::string>{"MEMO.DBF", table.Build()},
        {"MEMO.DBT", memo.Build()}}) {
    std::unique_ptr<platform::WritableFile> file;
    if (!env.Create(name, &file).ok() || !file->Append(content).ok() || !file->Close().ok()) {
      return false;
    }
  }
  return true;
}

void BM_MemoTextsWithoutEndMarks(benchmark::State& bench) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory in_dir(dir.path());
  platform::PosixEnv env;
  if (!WriteMemoForm(env, static_cast<std::size_t>(bench.range(0)), bench.range(1) != 0)) {
    return bench.SkipWithError("cannot write the memo form");
  }
  std::int64_t records = 0;
  for (auto _ : bench) {
    convert::RunState state;
    state.DataFileName = "MEMO.DBF";
    state.Form.emplace(state.FormMemoryBytes);
    convert::FormScope& form = *state.Form;
    if (!convert::OpenForm(env, state)) return bench.SkipWithError("table does not open");
    convert::InitRecordLines(form.Lines, form.Budget, state.FieldCount + 2);
    convert::ReadFormLayout(env, state);
    if (state.RunStatus != convert::layout_status::kReady) {
      return bench.SkipWithError("field layout refused");
    }
    while (state.RecordNo < state.RecordCount) {
      ++state.RecordNo;
      state.RunStatus = convert::kRunStatusOk;
      convert::LoadRecordValues(env, state);
      if (state.RunStatus != convert::values_status::kLoaded) {
        return bench.SkipWithError("a record was not loaded");
      }
    }
    records += state.RecordCount;
    convert::FinishDataTable(state);
  }
  bench.SetItemsProcessed(records);
}
BENCHMARK(BM_MemoTextsWithoutEndMarks)
    ->ArgNames({"memo_MiB", "zeros"})
    ->ArgsProduct({{4, 16, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
