// A file's whole bytes read or written through an Env in one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// Reads the whole of the file `name` as it is now into `*bytes`.
IoStatus ReadWholeFile(Env& env, std::string_view name, std::string* bytes);
// Reads the whole of the open file `file` into `*bytes`: the `size` bytes it has, when the caller
// has just asked them (asking again costs a system call), or as many as it has now.
IoStatus ReadOpenFile(ReadableFile& file, std::string* bytes,
                      std::optional<std::uint64_t> size = std::nullopt);

// Writes `bytes` as the whole of the file `name`: a new file (or one emptied), or, given the size
// of the existing file `name` (UINT64_MAX: unknown), that file overwritten and cut to size where
// it is longer. A file not written whole does not stay.
IoStatus WriteWholeFile(Env& env, std::string_view name, std::string_view bytes,
                        std::optional<std::uint64_t> reused_size = std::nullopt);

}  // namespace platform
