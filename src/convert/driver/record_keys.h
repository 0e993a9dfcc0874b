// How many records of a run's forms carry each key, counted before the run, so that the run
// knows the record after which a DDA file will not change again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "convert/state/run_state.h"
#include "platform/env.h"
#include "storage/slot_index.h"

namespace convert {

// The records still to come of each lookup key (LookupKeyOf). Keys are told apart by a hash of
// 64 bits: two keys of one hash share a count, which only makes the end of the first seen late.
class KeyCounts {
 public:
  void Add(std::string_view key);
  // Counts one record of `key` off; true when it was the last one counted.
  bool CountOff(std::string_view key);

 private:
  std::size_t Locate(std::uint64_t hash) const;

  storage::SlotIndex index_;  // by hash
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> counts_;
};

// Counts the keys of the records of every form that the open forms list `forms_list` names, as
// the run would take them in the mode of state.CommonMode: each live record's key field, as
// LoadRecordValues writes it and FindDdaFile looks it up. Reads the tables only, and says
// nothing: a form whose table cannot be read adds no keys. Where a form's key field cannot be
// known without its memo file, or lies outside the record, no keys are counted at all.
KeyCounts CountRecordKeys(platform::Env& env, const RunState& state,
                          std::unique_ptr<platform::ReadableFile> forms_list);

}  // namespace convert
