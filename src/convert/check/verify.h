// convert --verify: does the disk hold what convert 2 and convert make of the tables?
#pragma once

#include "platform/env.h"

namespace convert {

// Acts out convert 2 and then (unless `common_only`) convert with their writes held in memory,
// and compares the result with the disk byte for byte: DDA.LST, SL.CNT and every DDA file that
// the DDA table on disk or the simulated one names (both read as the run reads them). Reports how
// many files match and, for each that does not, its key, its name and the first line that
// differs; then the records the runs could not convert (errors, with their record numbers where
// known) and the skips the runs always make (warnings). Text, or JSON when `json`, on standard
// output. `disk` has the names as they stand on disk. Gives 0 when every file matches and no
// record failed; 1 when a file differs, a record was not converted, or there is nothing to
// verify (a forms list missing, no DDA file listed).
int RunVerify(platform::Env& disk, bool common_only, bool json,
              std::string_view program = "convert");

}  // namespace convert
