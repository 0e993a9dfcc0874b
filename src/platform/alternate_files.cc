#include "platform/alternate_files.h"

#include <memory>

#include "platform/whole_file_io.h"

namespace platform {

AlternateFiles::AlternateFiles(Env& env, std::span<const NewFile> files, std::size_t first)
    : env_(env), files_(files), first_(first), failed_(files.size()) {}

void AlternateFiles::Write() {
  for (std::size_t i = first_; i < files_.size(); i += 2) {
    status_ = WriteWholeFile(env_, files_[i].name, files_[i].bytes);
    if (!status_.ok()) {
      failed_ = i;
      return;
    }
  }
}

IoStatus AlternateFiles::WriteAll(Env& env, std::span<const NewFile> files, std::size_t* written) {
  AlternateFiles odd(env, files, 1);
  std::unique_ptr<PendingWork> background;
  if (files.size() > 1) {
    background = env.Schedule([&odd] {
      odd.Write();
      return IoStatus::Ok();
    });
  }
  AlternateFiles even(env, files, 0);
  even.Write();
  background.reset();  // waits for the odd half
  // The failure that comes first in the files' order, with the count of the files before it.
  const AlternateFiles& first = even.failed_ <= odd.failed_ ? even : odd;
  *written = first.failed_;
  return first.failed_ == files.size() ? IoStatus::Ok() : first.status_;
}

}  // namespace platform
