#include "platform/whole_file_io.h"

#include <memory>
#include <span>

namespace platform {

IoStatus ReadWholeFile(Env& env, std::string_view name, std::string* bytes) {
  std::unique_ptr<ReadableFile> file;
  const IoStatus opened = env.OpenForReading(name, &file);
  return opened.ok() ? ReadOpenFile(*file, bytes) : opened;
}

IoStatus ReadOpenFile(ReadableFile& file, std::string* bytes, std::optional<std::uint64_t> size) {
  IoStatus status;
  if (!size) {
    size.emplace();
    status = file.Size(&*size);
    if (!status.ok()) return status;
  }
  bytes->assign(static_cast<std::size_t>(*size), '\0');
  std::size_t filled = 0;
  while (filled < bytes->size()) {
    std::size_t delivered = 0;
    status = file.ReadAt(
        filled,
        std::span(reinterpret_cast<std::uint8_t*>(bytes->data()) + filled, bytes->size() - filled),
        &delivered);
    if (!status.ok()) return status;
    if (delivered == 0) break;  // the file ended sooner than its size said
    filled += delivered;
  }
  bytes->resize(filled);
  return IoStatus::Ok();
}

IoStatus WriteWholeFile(Env& env, std::string_view name, std::string_view bytes,
                        std::optional<std::uint64_t> reused_size) {
  const bool reuse = reused_size.has_value();
  std::unique_ptr<WritableFile> file;
  IoStatus status = reuse ? env.OpenForWriting(name, &file) : env.Create(name, &file);
  // A file that could not be made is no file of ours to remove.
  if (!status.ok() && !reuse) return status;
  if (status.ok() && !bytes.empty()) status = file->Append(bytes);
  // A longer file is cut through the open file where it can be, by name where not.
  bool cut_by_name = false;
  if (status.ok() && reuse && *reused_size > bytes.size()) {
    status = file->Truncate(bytes.size());
    cut_by_name = status.code == IoError::kNotSupported;
    if (cut_by_name) status = IoStatus::Ok();
  }
  if (status.ok()) status = file->Close();
  file.reset();
  if (status.ok() && cut_by_name) status = env.Truncate(name, bytes.size());
  if (!status.ok()) (void)env.Remove(name);
  return status;
}

// The seam's own way of writing new files, one after the other, through the helper above.
IoStatus Env::WriteNewFiles(std::span<const NewFile> files, std::size_t* written) {
  for (*written = 0; *written < files.size(); ++*written) {
    const IoStatus status = WriteWholeFile(*this, files[*written].name, files[*written].bytes);
    if (!status.ok()) return status;
  }
  return IoStatus::Ok();
}

}  // namespace platform
