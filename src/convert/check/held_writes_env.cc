// The held writes: a map of file names to byte strings over the target's files, and the names
// removed from under it.
#include "convert/check/held_writes_env.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/chars.h"
#include "platform/default_env.h"

namespace convert {

using platform::IoError;
using platform::IoStatus;

namespace {

std::string_view ParentOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// Held stamps carry the top bit, so that they do not meet the target's stamps of the same file.
constexpr std::uint64_t kHeldStampBit = std::uint64_t{1} << 63;

}  // namespace

// Shared between the map and the open files, as an open file keeps its inode.
struct HeldWritesEnv::Node {
  std::string bytes;
  std::uint64_t stamp = 0;
};

class HeldWritesEnv::HeldReadableFile : public platform::ReadableFile {
 public:
  explicit HeldReadableFile(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  IoStatus Size(std::uint64_t* size) override {
    *size = node_->bytes.size();
    return IoStatus::Ok();
  }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    const std::string& bytes = node_->bytes;
    *delivered = 0;
    if (offset < bytes.size()) {
      const auto start = static_cast<std::size_t>(offset);
      *delivered = std::min(dst.size(), bytes.size() - start);
      std::memcpy(dst.data(), bytes.data() + start, *delivered);
    }
    return IoStatus::Ok();
  }
  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = node_->stamp;
    return IoStatus::Ok();
  }

 private:
  std::shared_ptr<Node> node_;
};

class HeldWritesEnv::HeldWritableFile : public platform::WritableFile {
 public:
  HeldWritableFile(HeldWritesEnv& env, std::shared_ptr<Node> node, bool at_start)
      : env_(env), node_(std::move(node)), at_start_(at_start) {}

  IoStatus Append(std::string_view data) override {
    if (!open_) return IoStatus::Error(IoError::kOther);
    std::string& bytes = node_->bytes;
    if (at_start_) {
      if (bytes.size() < position_ + data.size()) bytes.resize(position_ + data.size());
      bytes.replace(position_, data.size(), data);
      position_ += data.size();
    } else {
      bytes.append(data);
    }
    env_.NewStamp(*node_);
    return IoStatus::Ok();
  }
  IoStatus Close() override {
    if (!open_) return IoStatus::Error(IoError::kOther);
    open_ = false;
    return IoStatus::Ok();
  }

 private:
  HeldWritesEnv& env_;
  std::shared_ptr<Node> node_;
  bool at_start_;
  std::size_t position_ = 0;
  bool open_ = true;
};

class HeldWritesEnv::SinkConsole : public platform::Console {
 public:
  bool IsTerminal() const override { return false; }
  IoStatus Write(std::string_view bytes) override {
    if (sink) sink(bytes);
    return IoStatus::Ok();
  }
  std::function<void(std::string_view)> sink;
};

HeldWritesEnv::TargetNames HeldWritesEnv::SystemNames() {
  return platform::SystemNamesIgnoreCase() ? TargetNames::kAnyCase : TargetNames::kExact;
}

HeldWritesEnv::HeldWritesEnv(platform::Env& target, TargetNames names)
    : EnvWrapper(target), names_(names), console_(std::make_unique<SinkConsole>()) {}

HeldWritesEnv::~HeldWritesEnv() = default;

void HeldWritesEnv::NewStamp(Node& node) { node.stamp = ++next_stamp_ | kHeldStampBit; }

std::string HeldWritesEnv::Key(std::string_view name) const {
  std::string key(name);
  if (names_ == TargetNames::kAnyCase)
    std::ranges::transform(key, key.begin(), common::FoldNameChar);
  return key;
}

void HeldWritesEnv::Touch(std::string_view name) { ++directory_changes_[Key(ParentOf(name))]; }

bool HeldWritesEnv::ExistsOnTarget(std::string_view name) {
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  return target().Stat(name, &size, &stamp).ok();
}

bool HeldWritesEnv::DirectoryExists(std::string_view dir) {
  if (dir.empty()) return true;
  std::string key = Key(dir);
  if (made_directories_.count(key) != 0 || target_directories_.count(key) != 0) return true;
  std::uint64_t stamp = 0;
  if (!target().DirectoryStamp(dir, &stamp).ok()) return false;
  target_directories_.insert(std::move(key));
  return true;
}

std::shared_ptr<HeldWritesEnv::Node> HeldWritesEnv::Materialize(std::string_view name,
                                                                IoStatus* status) {
  *status = IoStatus::Ok();
  std::string key = Key(name);
  if (const auto it = held_.find(key); it != held_.end()) return it->second.node;
  if (removed_.count(key) != 0) {
    *status = IoStatus::Error(IoError::kNotFound);
    return nullptr;
  }
  std::unique_ptr<platform::ReadableFile> file;
  *status = target().OpenForReading(name, &file);
  if (!status->ok()) return nullptr;
  auto node = std::make_shared<Node>();
  std::uint64_t size = 0;
  *status = file->Size(&size);
  if (!status->ok()) return nullptr;
  node->bytes.resize(static_cast<std::size_t>(size));
  std::size_t delivered = 0;
  *status = file->ReadAt(
      0, std::span(reinterpret_cast<std::uint8_t*>(node->bytes.data()), node->bytes.size()),
      &delivered);
  if (!status->ok()) return nullptr;
  node->bytes.resize(delivered);
  NewStamp(*node);
  held_.emplace(std::move(key), Held{std::string(name), node});
  return node;
}

IoStatus HeldWritesEnv::OpenForReading(std::string_view name,
                                       std::unique_ptr<platform::ReadableFile>* file) {
  const std::string key = Key(name);
  if (const auto it = held_.find(key); it != held_.end()) {
    *file = std::make_unique<HeldReadableFile>(it->second.node);
    return IoStatus::Ok();
  }
  if (removed_.count(key) != 0) return IoStatus::Error(IoError::kNotFound);
  return target().OpenForReading(name, file);
}

IoStatus HeldWritesEnv::Create(std::string_view name,
                               std::unique_ptr<platform::WritableFile>* file) {
  std::string key = Key(name);
  if (const auto it = held_.find(key); it != held_.end()) {
    Node& node = *it->second.node;
    node.bytes.clear();
    NewStamp(node);
    *file = std::make_unique<HeldWritableFile>(*this, it->second.node, false);
    return IoStatus::Ok();
  }
  if (!DirectoryExists(ParentOf(name))) return IoStatus::Error(IoError::kPathNotFound);
  if (made_directories_.count(key) != 0) return IoStatus::Error(IoError::kAccessDenied);
  const auto removed = removed_.find(key);
  const bool was_removed = removed != removed_.end();
  if (was_removed) removed_.erase(removed);
  const bool is_new = was_removed || !ExistsOnTarget(name);
  auto node = std::make_shared<Node>();
  NewStamp(*node);
  held_.emplace(std::move(key), Held{std::string(name), node});
  if (is_new) Touch(name);
  *file = std::make_unique<HeldWritableFile>(*this, std::move(node), false);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::OpenForAppending(std::string_view name,
                                         std::unique_ptr<platform::WritableFile>* file) {
  IoStatus status;
  std::shared_ptr<Node> node = Materialize(name, &status);
  if (!node) return status;
  *file = std::make_unique<HeldWritableFile>(*this, std::move(node), false);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::OpenForWriting(std::string_view name,
                                       std::unique_ptr<platform::WritableFile>* file) {
  IoStatus status;
  std::shared_ptr<Node> node = Materialize(name, &status);
  if (!node) return status;
  *file = std::make_unique<HeldWritableFile>(*this, std::move(node), true);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::Truncate(std::string_view name, std::uint64_t size) {
  IoStatus status;
  std::shared_ptr<Node> node = Materialize(name, &status);
  if (!node) return status;
  node->bytes.resize(static_cast<std::size_t>(size));
  NewStamp(*node);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  const std::string key = Key(name);
  if (const auto it = held_.find(key); it != held_.end()) {
    *size = it->second.node->bytes.size();
    *stamp = it->second.node->stamp;
    return IoStatus::Ok();
  }
  if (removed_.count(key) != 0) return IoStatus::Error(IoError::kNotFound);
  return target().Stat(name, size, stamp);
}

IoStatus HeldWritesEnv::Remove(std::string_view name) {
  std::string key = Key(name);
  const auto it = held_.find(key);
  const bool was_held = it != held_.end();
  if (was_held) held_.erase(it);
  if (removed_.count(key) != 0) return IoStatus::Error(IoError::kNotFound);
  if (ExistsOnTarget(name)) {
    removed_.insert(std::move(key));
  } else if (!was_held) {
    return IoStatus::Error(DirectoryExists(ParentOf(name)) ? IoError::kNotFound
                                                           : IoError::kPathNotFound);
  }
  Touch(name);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::Rename(std::string_view from, std::string_view to) {
  if (!DirectoryExists(ParentOf(to))) return IoStatus::Error(IoError::kPathNotFound);
  IoStatus status;
  std::shared_ptr<Node> node = Materialize(from, &status);
  if (!node) return status;
  std::string from_key = Key(from);
  std::string to_key = Key(to);
  // Another spelling of the same name is the same file, which stays as it is.
  if (from_key == to_key) return IoStatus::Ok();
  const bool to_is_new =
      held_.count(to_key) == 0 && (removed_.count(to_key) != 0 || !ExistsOnTarget(to));
  held_.erase(held_.find(from_key));
  if (ExistsOnTarget(from)) removed_.insert(std::move(from_key));
  removed_.erase(to_key);
  held_.insert_or_assign(std::move(to_key), Held{std::string(to), std::move(node)});
  Touch(from);
  if (to_is_new) Touch(to);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::MakeDirectory(std::string_view name) {
  if (DirectoryExists(name) || held_.count(Key(name)) != 0)
    return IoStatus::Error(IoError::kAccessDenied);
  if (!DirectoryExists(ParentOf(name))) return IoStatus::Error(IoError::kPathNotFound);
  made_directories_.emplace(Key(name), name);
  Touch(name);
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  std::vector<std::string> listed;
  if (made_directories_.count(Key(dir)) == 0) {
    const IoStatus status = target().ListDirectory(dir, &listed);
    if (!status.ok()) return status;
  }
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  const std::string prefix_key = Key(prefix);
  // Entries as the target matches them: a held file that stands on the target is listed once,
  // under the target's spelling.
  std::set<std::string, std::less<>> seen;
  names->clear();
  for (std::string& name : listed) {
    if (removed_.count(Key(prefix + name)) != 0) continue;
    seen.insert(Key(name));
    names->push_back(std::move(name));
  }
  // The keys are the names folded byte by byte, so a key and its spelling are of one length.
  const auto add_children = [&](const auto& entries, auto name_of) {
    for (auto it = entries.lower_bound(prefix_key); it != entries.end(); ++it) {
      if (!it->first.starts_with(prefix_key)) break;
      const std::string_view child = std::string_view(name_of(it->second)).substr(prefix.size());
      if (child.empty() || child.find('/') != std::string_view::npos) continue;
      if (seen.insert(Key(child)).second) names->emplace_back(child);
    }
  };
  add_children(held_, [](const Held& held) -> const std::string& { return held.name; });
  add_children(made_directories_,
               [](const std::string& name) -> const std::string& { return name; });
  return IoStatus::Ok();
}

IoStatus HeldWritesEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  *stamp = 0;
  const std::string key = Key(dir);
  if (made_directories_.count(key) == 0) {
    const IoStatus status = target().DirectoryStamp(dir, stamp);
    if (!status.ok()) return status;
  }
  if (const auto it = directory_changes_.find(key); it != directory_changes_.end()) {
    *stamp ^= it->second * 0x9E3779B97F4A7C15u;
  }
  return IoStatus::Ok();
}

platform::IoStatus HeldWritesEnv::LockCurrentDirectory(
    std::unique_ptr<platform::DirectoryLock>* lock) {
  *lock = std::make_unique<platform::DirectoryLock>();
  return platform::IoStatus::Ok();
}

platform::Console& HeldWritesEnv::GetConsole() { return *console_; }

IoStatus HeldWritesEnv::WriteStandardOutput(std::string_view bytes) {
  standard_output_.append(bytes);
  return IoStatus::Ok();
}

void HeldWritesEnv::Exit(int code) {
  if (exit_handler_) exit_handler_(code);
  EnvWrapper::Exit(code);
}

void HeldWritesEnv::SetConsoleSink(std::function<void(std::string_view)> sink) {
  console_->sink = std::move(sink);
}

std::optional<std::string_view> HeldWritesEnv::HeldBytes(std::string_view name) const {
  const auto it = held_.find(Key(name));
  if (it == held_.end()) return std::nullopt;
  return std::string_view(it->second.node->bytes);
}

bool HeldWritesEnv::IsRemoved(std::string_view name) const {
  return removed_.count(Key(name)) != 0;
}

std::vector<std::string> HeldWritesEnv::HeldNames() const {
  std::vector<std::string> names;
  names.reserve(held_.size());
  for (const auto& [key, held] : held_) names.push_back(held.name);
  return names;
}

}  // namespace convert
