// The in-memory Env: a map of file names to shared byte strings, and logs of every call.
#include "testing/fake_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/path_parts.h"

namespace testsupport {

using platform::IoError;
using platform::IoStatus;
using platform::ParentOf;

// Shared between the tree and the handles, so that a handle keeps the bytes of a file that was
// removed or renamed over, as an open file keeps its inode.
struct FakeEnv::Node {
  std::string bytes;
  // Stays 0 only until the first Touch. Create and WriteFile both touch a node they have just
  // made, so a file in the tree has a stamp of at least 1.
  std::uint64_t stamp = 0;
};

class FakeEnv::FakeReadableFile : public platform::ReadableFile {
 public:
  // The handle holds the node itself and does not look the name up again, so a rename does not
  // lead it to other bytes. `name_` remains the name used at the open, and the log and read count
  // go on using it.
  FakeReadableFile(FakeEnv& env, std::string name, std::shared_ptr<Node> node)
      : env_(env), name_(std::move(name)), node_(std::move(node)) {}

  // Takes the size from the shared node at each call, so it may differ between calls when the file
  // is written meanwhile. Unlike ReadAt, it leaves no record.
  IoStatus Size(std::uint64_t* size) override {
    *size = node_->bytes.size();
    return IoStatus::Ok();
  }

  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    // Counted before the offset is looked at, so a read at or past the end counts too.
    ++env_.read_counts_[name_];
    const std::string& bytes = node_->bytes;
    *delivered = 0;
    // Compares in 64 bits before the cast, and keeps `bytes.size() - start` from wrapping below
    // zero. With 10 bytes, offset 8 and room for 4, min(4, 2) delivers 2; at offset 10 or beyond
    // the read delivers 0 and still reports Ok.
    if (offset < bytes.size()) {
      const auto start = static_cast<std::size_t>(offset);
      *delivered = std::min(dst.size(), bytes.size() - start);
      std::memcpy(dst.data(), bytes.data() + start, *delivered);
    }
    return env_.Record(OpKind::kReadAt, name_, std::to_string(offset), IoStatus::Ok());
  }

  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    *stamp = node_->stamp;
    return IoStatus::Ok();
  }

 private:
  FakeEnv& env_;
  std::string name_;
  std::shared_ptr<Node> node_;
};

class FakeEnv::FakeWritableFile : public platform::WritableFile {
 public:
  // `at_start`: writes replace the bytes from the start on, else they go to the end.
  FakeWritableFile(FakeEnv& env, std::string name, std::shared_ptr<Node> node,
                   bool at_start = false)
      : env_(env), name_(std::move(name)), node_(std::move(node)), at_start_(at_start) {}

  IoStatus Append(std::string_view data) override {
    // After Close the bytes stay as they are, but the refused attempt is still logged with its
    // data.
    if (!open_) return env_.Record(OpKind::kAppend, name_, data, IoStatus::Error(IoError::kOther));
    std::string& bytes = node_->bytes;
    if (at_start_) {
      // The position can lie beyond the end if the file was truncated while this handle was open,
      // and std::string::replace throws for such a start. At position 5 in a file cut to 2 bytes,
      // writing 3 first grows it to 8, leaving zero bytes at 2 to 4.
      if (bytes.size() < position_ + data.size()) bytes.resize(position_ + data.size());
      // Replaces just as many bytes as it writes, so the old tail survives: "XY" written at the
      // start of "abcdef" gives "XYcdef".
      bytes.replace(position_, data.size(), data);
      position_ += data.size();
    } else {
      // Goes to the end as it is now, not as it was at the open, so two appending handles on one
      // file do not overwrite each other.
      bytes.append(data);
    }
    // Even an empty append moves the file's stamp.
    env_.Touch(*node_);
    return env_.Record(OpKind::kAppend, name_, data, IoStatus::Ok());
  }

  IoStatus Close() override {
    // The status must be taken before the flag is cleared: the first Close gives Ok, and a second
    // one kOther.
    const IoStatus status = open_ ? IoStatus::Ok() : IoStatus::Error(IoError::kOther);
    open_ = false;
    return env_.Record(OpKind::kClose, name_, "", status);
  }

 private:
  FakeEnv& env_;
  std::string name_;
  std::shared_ptr<Node> node_;
  bool at_start_;
  // Moves only when `at_start_` is set; an appending handle leaves it at 0.
  std::size_t position_ = 0;
  bool open_ = true;
};

// The public fields are the switches and results that FakeEnv's setters and getters reach
// directly. A write goes both to `writes_` and to the env's log, but a failed one goes to the log
// alone.
class FakeEnv::FakeConsole : public platform::Console {
 public:
  explicit FakeConsole(FakeEnv& env) : env_(env) {}

  bool IsTerminal() const override { return terminal_; }

  IoStatus Write(std::string_view bytes) override {
    if (error_ != IoError::kOk) {
      return env_.Record(OpKind::kConsoleWrite, "", bytes, IoStatus::Error(error_));
    }
    writes_.emplace_back(bytes);
    return env_.Record(OpKind::kConsoleWrite, "", bytes, IoStatus::Ok());
  }

  bool terminal_ = false;
  IoError error_ = IoError::kOk;
  std::vector<std::string> writes_;

 private:
  FakeEnv& env_;
};

// The env is still being built when the console gets its reference, which works because
// FakeConsole's constructor only stores it. Without the "" entry, even listing or syncing the
// current directory would give kPathNotFound.
FakeEnv::FakeEnv() : console_(std::make_unique<FakeConsole>(*this)) { directories_[""] = 0; }

// Defined here because destroying the unique_ptr to FakeConsole needs the complete class, which
// the header only declares.
FakeEnv::~FakeEnv() = default;

// Returns the status it was given, so an operation can log and return in one statement. Only the
// code is kept in the log.
IoStatus FakeEnv::Record(OpKind kind, std::string_view name, std::string_view detail,
                         IoStatus status) {
  operations_.push_back(Operation{kind, std::string(name), std::string(detail), status.code});
  return status;
}

// The order decides which error wins. Writing to a read-only name that does not exist gives
// kAccessDenied, not kNotFound, and a missing directory comes before both.
IoError FakeEnv::CheckEntry(std::string_view name, bool writing, bool must_exist) const {
  if (!IsDirectory(ParentOf(name))) return IoError::kPathNotFound;
  if (IsDirectory(name) || (writing && read_only_.contains(name))) return IoError::kAccessDenied;
  if (must_exist && !files_.contains(name)) return IoError::kNotFound;
  return IoError::kOk;
}

// Tests only the one directory that ParentOf gives, without walking further up. Callers use it
// when an entry is made, removed or renamed, not when the bytes of an existing file change.
IoError FakeEnv::CheckDirectoryChange(std::string_view name) const {
  return read_only_.contains(ParentOf(name)) ? IoError::kAccessDenied : IoError::kOk;
}

bool FakeEnv::IsDirectory(std::string_view name) const { return directories_.contains(name); }

// Files and directories draw from one counter, so a later change gets a higher stamp whichever of
// them it touches. The first stamp handed out is 1.
void FakeEnv::Touch(Node& node) { node.stamp = ++next_stamp_; }

// Called when the set of entries changes, or what a name refers to, but not when a file's bytes
// do. A directory that is not in the map is passed over, not created.
void FakeEnv::TouchDirectoryOf(std::string_view name) {
  if (auto it = directories_.find(ParentOf(name)); it != directories_.end())
    it->second = ++next_stamp_;
}

IoStatus FakeEnv::OpenForReading(std::string_view name,
                                 std::unique_ptr<platform::ReadableFile>* file) {
  // Counted before the check, so refused opens are included.
  ++open_counts_[std::string(name)];
  const IoError error = CheckEntry(name, /*writing=*/false, /*must_exist=*/true);
  if (error != IoError::kOk) return Record(OpKind::kOpenForReading, name, "", {error, 0});
  *file = std::make_unique<FakeReadableFile>(*this, std::string(name), files_.find(name)->second);
  return Record(OpKind::kOpenForReading, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::Create(std::string_view name, std::unique_ptr<platform::WritableFile>* file) {
  IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/false);
  // A read-only directory stands in the way only when a new entry is needed; an existing file in
  // it can still be created over.
  if (error == IoError::kOk && !files_.contains(name)) error = CheckDirectoryChange(name);
  if (error != IoError::kOk) return Record(OpKind::kCreate, name, "", {error, 0});
  auto it = files_.find(name);
  if (it == files_.end()) {
    it = files_.emplace(std::string(name), std::make_shared<Node>()).first;
    TouchDirectoryOf(name);
  }
  // An existing node is emptied in place, so handles already open on the file see it become empty.
  // That differs from a rename over it, which leaves them the old node.
  it->second->bytes.clear();
  Touch(*it->second);
  *file = std::make_unique<FakeWritableFile>(*this, std::string(name), it->second);
  return Record(OpKind::kCreate, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::OpenForAppending(std::string_view name,
                                   std::unique_ptr<platform::WritableFile>* file) {
  // No CheckDirectoryChange here, since opening an existing file alters no entry. The stamp also
  // stays put until something is appended.
  const IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/true);
  if (error != IoError::kOk) return Record(OpKind::kOpenForAppending, name, "", {error, 0});
  *file = std::make_unique<FakeWritableFile>(*this, std::string(name), files_.find(name)->second);
  return Record(OpKind::kOpenForAppending, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::OpenForWriting(std::string_view name,
                                 std::unique_ptr<platform::WritableFile>* file) {
  // Unlike Create, this needs an existing file and clears nothing: the old bytes remain until
  // writes cover them.
  const IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/true);
  if (error != IoError::kOk) return Record(OpKind::kOpenForWriting, name, "", {error, 0});
  *file = std::make_unique<FakeWritableFile>(*this, std::string(name), files_.find(name)->second,
                                             /*at_start=*/true);
  return Record(OpKind::kOpenForWriting, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  const IoError error = CheckEntry(name, /*writing=*/false, /*must_exist=*/true);
  if (error != IoError::kOk) return Record(OpKind::kStat, name, "", {error, 0});
  const Node& node = *files_.find(name)->second;
  *size = node.bytes.size();
  *stamp = node.stamp;
  return Record(OpKind::kStat, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::Truncate(std::string_view name, std::uint64_t size) {
  const IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/true);
  // Made before the error is tested, so that a refused call is logged with its size too.
  const std::string size_text = std::to_string(size);
  if (error != IoError::kOk) return Record(OpKind::kTruncate, name, size_text, {error, 0});
  Node& node = *files_.find(name)->second;
  // Works on the shared node, so open handles see the new length at once.
  node.bytes.resize(static_cast<std::size_t>(size));
  Touch(node);
  return Record(OpKind::kTruncate, name, size_text, IoStatus::Ok());
}

// Both Remove and CheckRemovable decide through this, so the check and the real removal give the
// same answer.
IoError FakeEnv::CheckRemoval(std::string_view name) const {
  const IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/true);
  return error == IoError::kOk ? CheckDirectoryChange(name) : error;
}

IoStatus FakeEnv::Remove(std::string_view name) {
  const IoError error = CheckRemoval(name);
  if (error != IoError::kOk) return Record(OpKind::kRemove, name, "", {error, 0});
  // Erases through an iterator because std::map::erase takes no string_view key before C++23. The
  // find cannot miss, as CheckRemoval has required the file to exist.
  files_.erase(files_.find(name));
  TouchDirectoryOf(name);
  return Record(OpKind::kRemove, name, "", IoStatus::Ok());
}

IoStatus FakeEnv::Rename(std::string_view from, std::string_view to) {
  // The source is checked as if for reading, so a read-only file can be renamed away, while a
  // read-only target is refused. Each later check runs only if the earlier ones passed, so the
  // first error is the one reported.
  IoError error = CheckEntry(from, /*writing=*/false, /*must_exist=*/true);
  if (error == IoError::kOk) error = CheckEntry(to, /*writing=*/true, /*must_exist=*/false);
  if (error == IoError::kOk) error = CheckDirectoryChange(from);
  if (error == IoError::kOk) error = CheckDirectoryChange(to);
  if (error != IoError::kOk) return Record(OpKind::kRename, from, to, {error, 0});
  // Renaming a file to its own name succeeds and moves no stamp.
  if (from != to) {
    auto it = files_.find(from);
    // Taken out before the erase, which destroys the map entry. The node keeps its stamp under the
    // new name; only the directories are touched.
    std::shared_ptr<Node> node = std::move(it->second);
    files_.erase(it);
    files_.insert_or_assign(std::string(to), std::move(node));
    TouchDirectoryOf(from);
    TouchDirectoryOf(to);
  }
  return Record(OpKind::kRename, from, to, IoStatus::Ok());
}

IoStatus FakeEnv::Exchange(std::string_view first, std::string_view second) {
  // Starting from kNotSupported skips every check in the loop, so that error comes first even when
  // a name is missing.
  IoError error = exchange_supported_ ? IoError::kOk : IoError::kNotSupported;
  for (const std::string_view name : {first, second}) {
    if (error == IoError::kOk) error = CheckEntry(name, /*writing=*/true, /*must_exist=*/true);
    if (error == IoError::kOk) error = CheckDirectoryChange(name);
  }
  if (error != IoError::kOk) return Record(OpKind::kExchange, first, second, {error, 0});
  // Swaps the node pointers and not the bytes: each stamp moves with its content, and an open
  // handle stays with the bytes it was opened on.
  std::swap(files_.find(first)->second, files_.find(second)->second);
  TouchDirectoryOf(first);
  TouchDirectoryOf(second);
  return Record(OpKind::kExchange, first, second, IoStatus::Ok());
}

IoStatus FakeEnv::SyncFileSystem(std::string_view dir) {
  const IoStatus status =
      IsDirectory(dir) ? IoStatus::Ok() : IoStatus::Error(IoError::kPathNotFound);
  return Record(OpKind::kSyncFileSystem, dir, "", status);
}

IoStatus FakeEnv::MakeDirectory(std::string_view name) {
  IoError error = CheckEntry(name, /*writing=*/false, /*must_exist=*/false);
  // CheckEntry has already refused an existing directory; this refuses a file of the same name.
  if (error == IoError::kOk && files_.contains(name)) error = IoError::kAccessDenied;
  if (error != IoError::kOk) return Record(OpKind::kMakeDirectory, name, "", {error, 0});
  // The new directory is stamped before its parent, so the parent ends up with the higher stamp:
  // from a counter of 4, they get 5 and 6.
  directories_.emplace(std::string(name), ++next_stamp_);
  TouchDirectoryOf(name);
  return Record(OpKind::kMakeDirectory, name, "", IoStatus::Ok());
}

class FakeEnv::FakeDirectoryLock : public platform::DirectoryLock {
 public:
  explicit FakeDirectoryLock(bool& locked) : locked_(locked) { locked_ = true; }
  ~FakeDirectoryLock() override { locked_ = false; }
  // A copy's destructor would clear the flag while the other lock still lived.
  FakeDirectoryLock(const FakeDirectoryLock&) = delete;
  FakeDirectoryLock& operator=(const FakeDirectoryLock&) = delete;

 private:
  bool& locked_;
};

IoStatus FakeEnv::LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) {
  // Two separate flags: SetHeldElsewhere blocks new locks but does not affect one already given.
  if (held_elsewhere_ || directory_locked_) {
    return Record(OpKind::kLockDirectory, "", "", {IoError::kInUse, 0});
  }
  *lock = std::make_unique<FakeDirectoryLock>(directory_locked_);
  return Record(OpKind::kLockDirectory, "", "", IoStatus::Ok());
}

IoStatus FakeEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  if (!IsDirectory(dir)) {
    return Record(OpKind::kListDirectory, dir, "", IoStatus::Error(IoError::kPathNotFound));
  }
  names->clear();
  // The slash keeps siblings apart. Listing "a" uses "a/": "a/b" gives "b", "ab" does not match,
  // and "a/b/c" leaves "b/c", which is dropped below for its slash. For "" the prefix is empty and
  // every entry matches.
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  auto add_children = [&](const auto& entries) {
    for (const auto& [entry, unused] : entries) {
      // The current directory has the entry "" itself, which must not appear in its own listing.
      if (entry.empty() || !entry.starts_with(prefix)) continue;
      const std::string_view rest = std::string_view(entry).substr(prefix.size());
      if (rest.find('/') == std::string_view::npos) names->emplace_back(rest);
    }
  };
  add_children(directories_);
  add_children(files_);
  // Directories and files are each added in map order, one group after the other, so the joined
  // list has to be sorted again.
  std::sort(names->begin(), names->end());
  return Record(OpKind::kListDirectory, dir, "", IoStatus::Ok());
}

IoStatus FakeEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  auto it = directories_.find(dir);
  if (it == directories_.end()) {
    return Record(OpKind::kDirectoryStamp, dir, "", IoStatus::Error(IoError::kPathNotFound));
  }
  *stamp = it->second;
  return Record(OpKind::kDirectoryStamp, dir, "", IoStatus::Ok());
}

IoStatus FakeEnv::CheckDirectoryWritable(std::string_view dir) {
  IoError error = IoError::kOk;
  if (!IsDirectory(dir)) {
    error = IoError::kPathNotFound;
  } else if (read_only_.contains(dir)) {
    error = IoError::kAccessDenied;
  }
  return Record(OpKind::kCheckDirectoryWritable, dir, "", {error, 0});
}

IoStatus FakeEnv::CopyPermissions(std::string_view from, std::string_view to) {
  // Neither side is checked for writing, so a read-only target is accepted.
  IoError error = CheckEntry(from, /*writing=*/false, /*must_exist=*/true);
  if (error == IoError::kOk) error = CheckEntry(to, /*writing=*/false, /*must_exist=*/true);
  return Record(OpKind::kCopyPermissions, from, to, {error, 0});
}

IoStatus FakeEnv::CheckCreatable(std::string_view name) {
  IoError error = CheckEntry(name, /*writing=*/true, /*must_exist=*/false);
  // Repeats the conditions of Create without its effects; a change to the checks in one belongs in
  // the other as well.
  if (error == IoError::kOk && !Exists(name)) error = CheckDirectoryChange(name);
  return Record(OpKind::kCheckCreatable, name, "", {error, 0});
}

IoStatus FakeEnv::CheckRemovable(std::string_view name) {
  return Record(OpKind::kCheckRemovable, name, "", {CheckRemoval(name), 0});
}

platform::Console& FakeEnv::GetConsole() { return *console_; }

IoStatus FakeEnv::WriteStandardOutput(std::string_view bytes) {
  // The refused bytes are logged but not added to the collected output, so Exit leaves them out as
  // well.
  if (standard_output_error_ != IoError::kOk) {
    return Record(OpKind::kStandardOutput, "", bytes, IoStatus::Error(standard_output_error_));
  }
  standard_output_.append(bytes);
  return Record(OpKind::kStandardOutput, "", bytes, IoStatus::Ok());
}

void FakeEnv::SleepForMilliseconds(int milliseconds) {
  sleeps_.push_back(milliseconds);
  Record(OpKind::kSleep, "", std::to_string(milliseconds), IoStatus::Ok());
}

void FakeEnv::Exit(int code) {
  // _Exit need not flush the C streams, so buffered text is pushed out here, ahead of the echo.
  std::fflush(nullptr);
  std::string echo;
  // Built from the log, since that alone keeps the order between the two outputs: console "a",
  // standard output "b", console "c" gives "abc".
  for (const Operation& op : operations_) {
    if ((op.kind == OpKind::kConsoleWrite || op.kind == OpKind::kStandardOutput) &&
        op.result == IoError::kOk) {
      echo += op.detail;
    }
  }
  std::fwrite(echo.data(), 1, echo.size(), stderr);
  std::fflush(stderr);
  std::_Exit(code);
}

// Looks only at what SetVariable stored, not at the process's environment. A variable set to an
// empty value gives an empty string, not nullopt.
std::optional<std::string> FakeEnv::Variable(std::string_view name) {
  const auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

void FakeEnv::SetVariable(std::string_view name, std::string_view value) {
  variables_.insert_or_assign(std::string(name), std::string(value));
}

void FakeEnv::WriteFile(std::string_view name, std::string_view bytes) {
  // Adds each directory on the way: "a/b/c" gives "a", then "a/b". A directory already there keeps
  // its stamp, though the counter still advances, so stamps can have gaps.
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    directories_.emplace(std::string(name.substr(0, slash)), ++next_stamp_);
  }
  auto it = files_.find(name);
  if (it == files_.end()) {
    it = files_.emplace(std::string(name), std::make_shared<Node>()).first;
    TouchDirectoryOf(name);
  }
  // Fills the existing node, so open readers see the new bytes. No read-only check is made, which
  // lets a test change a file that the program may not.
  it->second->bytes.assign(bytes);
  Touch(*it->second);
}

std::optional<std::string> FakeEnv::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

bool FakeEnv::Exists(std::string_view name) const { return files_.contains(name); }

std::vector<std::string> FakeEnv::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, unused] : files_) names.push_back(name);
  return names;
}

void FakeEnv::SetTerminal(bool terminal) { console_->terminal_ = terminal; }

// The name need not exist yet, and files and directories share the one set. A name marked before
// its file exists makes Create refuse it.
void FakeEnv::SetReadOnly(std::string_view name) { read_only_.emplace(name); }

void FakeEnv::SetConsoleError(IoError error) { console_->error_ = error; }

const std::vector<std::string>& FakeEnv::ConsoleWrites() const { return console_->writes_; }

std::string FakeEnv::ConsoleText() const {
  std::string text;
  for (const std::string& write : console_->writes_) text += write;
  return text;
}

// Uses find so that asking about a name that was never opened gives 0 without adding an entry.
int FakeEnv::OpenCount(std::string_view name) const {
  auto it = open_counts_.find(name);
  return it == open_counts_.end() ? 0 : it->second;
}

int FakeEnv::ReadCount(std::string_view name) const {
  auto it = read_counts_.find(name);
  return it == read_counts_.end() ? 0 : it->second;
}

const char* OpKindName(FakeEnv::OpKind kind) {
  using K = FakeEnv::OpKind;
  // Without a default case, compilers can warn when a new kind has no name here. The "?" after the
  // switch covers values outside the enumeration.
  switch (kind) {
    case K::kOpenForReading:
      return "OpenForReading";
    case K::kCreate:
      return "Create";
    case K::kOpenForAppending:
      return "OpenForAppending";
    case K::kOpenForWriting:
      return "OpenForWriting";
    case K::kTruncate:
      return "Truncate";
    case K::kStat:
      return "Stat";
    case K::kRemove:
      return "Remove";
    case K::kRename:
      return "Rename";
    case K::kExchange:
      return "Exchange";
    case K::kSyncFileSystem:
      return "SyncFileSystem";
    case K::kMakeDirectory:
      return "MakeDirectory";
    case K::kListDirectory:
      return "ListDirectory";
    case K::kDirectoryStamp:
      return "DirectoryStamp";
    case K::kCheckDirectoryWritable:
      return "CheckDirectoryWritable";
    case K::kCheckRemovable:
      return "CheckRemovable";
    case K::kCheckCreatable:
      return "CheckCreatable";
    case K::kCopyPermissions:
      return "CopyPermissions";
    case K::kLockDirectory:
      return "LockDirectory";
    case K::kReadAt:
      return "ReadAt";
    case K::kAppend:
      return "Append";
    case K::kClose:
      return "Close";
    case K::kConsoleWrite:
      return "ConsoleWrite";
    case K::kStandardOutput:
      return "StandardOutput";
    case K::kSleep:
      return "Sleep";
  }
  return "?";
}

// GoogleTest finds it by argument-dependent lookup, so it must stay in the namespace of FakeEnv. A
// successful rename prints as Rename("a", "b"); an empty detail is left out, and a failure adds
// the error's number.
void PrintTo(const FakeEnv::Operation& op, std::ostream* os) {
  *os << OpKindName(op.kind) << "(\"" << op.name << "\"";
  if (!op.detail.empty()) *os << ", \"" << op.detail << "\"";
  *os << ")";
  if (op.result != IoError::kOk) *os << " -> error " << static_cast<int>(op.result);
}

}  // namespace testsupport
