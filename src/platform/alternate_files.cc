#include "platform/alternate_files.h"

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

IoStatus AlternateFiles::WriteAll(Env& env, std::span<const NewFile> files, std::size_t* written,
                                  const std::function<bool(AlternateFiles& odd)>& start,
                                  const std::function<void()>& join) {
  AlternateFiles odd(env, files, 1);
  const bool started = files.size() > 1 && start(odd);
  AlternateFiles even(env, files, 0);
  even.Write();
  if (started) {
    join();
  } else {
    odd.Write();
  }
  // The failure that comes first in the files' order, with the count of the files before it.
  const AlternateFiles& first = even.failed_ <= odd.failed_ ? even : odd;
  *written = first.failed_;
  return first.failed_ == files.size() ? IoStatus::Ok() : first.status_;
}

}  // namespace platform
