// Half of the files of one WriteNewFiles call, for a system layer that writes them two at a time.
#pragma once

#include <cstddef>
#include <span>

#include "platform/env.h"

namespace platform {

// Every other file of the call, from the file `first` on, written in order until one fails. Two
// of them (first 0 and first 1), one written by a thread of its own, write all the files.
class AlternateFiles {
 public:
  AlternateFiles(Env& env, std::span<const NewFile> files, std::size_t first);

  void Write();

  // Writes `files` as WriteNewFiles does, in two halves, the odd one in the background
  // (Env::Schedule): for the system's own layer, whose Schedule gives it a thread.
  static IoStatus WriteAll(Env& env, std::span<const NewFile> files, std::size_t* written);

 private:
  Env& env_;
  std::span<const NewFile> files_;
  std::size_t first_;
  std::size_t failed_;  // the index of the file that failed; files_.size() when none did
  IoStatus status_;
};

}  // namespace platform
