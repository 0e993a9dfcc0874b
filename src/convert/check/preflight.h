// convert --check: the pre-flight of convert 2 and then convert on the data directory as it stands.
#pragma once

#include "platform/env.h"

namespace convert {

// Surveys what both runs would read, acts both runs out with their writes held in memory, and
// reports per run and form what they would do, then the problems (errors: the runs would lose or
// refuse data; warnings: worth knowing, nothing lost) and the room the conversion needs against
// the free space. Text, or JSON when `json`, on standard output; nothing is written to any file.
// `disk` has the names as they stand on disk. Gives 1 when there is an error, else 0.
int RunPreflight(platform::Env& disk, bool json, std::string_view program = "convert");

}  // namespace convert
