// The names of the seam that the storage layer stands on, as its files use them.
#pragma once

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace storage {

using platform::Console;
using platform::DirectoryLock;
using platform::Env;
using platform::EnvWrapper;
using platform::IoError;
using platform::IoStatus;
using platform::NewFile;
using platform::PendingWork;
using platform::ReadableFile;
using platform::WritableFile;

}  // namespace storage
