// What a run does, told as it does it: for whoever watches a run (the check), not for the user.
#pragma once

#include <cstdint>
#include <string_view>

namespace convert {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A form's records begin: `table` is its data table.
  virtual void FormStarted(std::string_view table) = 0;
  // Record `record` goes to the DDA file `dda_file` (before the file is opened).
  virtual void RecordHanded(std::uint32_t record, std::string_view dda_file) = 0;
  // The record's DDA file cannot be opened, created or replaced: it keeps what it held.
  virtual void DdaFileFailed() = 0;
};

}  // namespace convert
