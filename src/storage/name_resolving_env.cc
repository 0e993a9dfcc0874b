#include "storage/name_resolving_env.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "platform/path_parts.h"

namespace storage {

using platform::FinalOf;
using platform::FoldedName;
using platform::ParentOf;
namespace {

bool IsMissing(const IoStatus& status) {
  return status.code == IoError::kNotFound || status.code == IoError::kPathNotFound;
}

// The components of a name, without a heap allocation for the few that most names have.
class NameParts {
 public:
  explicit NameParts(std::string_view name) {
    const char* start = name.data();
    const char* const end = start + name.size();
    for (const char* c = start; c != end; ++c) {
      if (*c != '/' && *c != '\\') continue;
      Add(start, c);
      start = c + 1;
    }
    Add(start, end);
  }
  std::span<const std::string_view> view() const {
    if (!spilled_.empty()) return spilled_;
    return {few_.data(), count_};
  }

 private:
  // Adds the part from `start` to `end` unless it is empty or ".".
  void Add(const char* start, const char* end) {
    const std::string_view part(start, static_cast<std::size_t>(end - start));
    if (part.empty() || part == ".") return;
    if (count_ < few_.size()) {
      few_[count_++] = part;
      return;
    }
    if (spilled_.empty()) spilled_.assign(few_.begin(), few_.end());
    spilled_.push_back(part);
  }

  std::array<std::string_view, 8> few_;
  std::size_t count_ = 0;
  std::vector<std::string_view> spilled_;
};

void AppendComponent(std::string* path, std::string_view part) {
  if (!path->empty()) path->push_back('/');
  path->append(part);
}

// The length of the joined parts, to reserve for a path built from them.
std::size_t JoinedLength(std::span<const std::string_view> parts) {
  std::size_t length = parts.size();
  for (const std::string_view part : parts) length += part.size();
  return length;
}

// Whether `name` is its parts joined by "/" already.
bool IsJoined(std::string_view name, std::span<const std::string_view> parts) {
  return name.size() == (parts.empty() ? 0 : JoinedLength(parts) - 1) &&
         name.find('\\') == std::string_view::npos;
}

// A name as its parts joined by "/" spell it: the name itself when it is spelled so already, as
// the programs spell most names; otherwise the parts joined, in place when they are short (a
// name spelled with a backslash is met at every call of a run).
class ExactName {
 public:
  ExactName(std::string_view name, std::span<const std::string_view> parts) {
    if (IsJoined(name, parts)) {
      view_ = name;
      return;
    }
    const std::size_t length = parts.empty() ? 0 : JoinedLength(parts) - 1;
    if (length > few_.size()) long_.resize(length);
    char* const start = length > few_.size() ? long_.data() : few_.data();
    char* out = start;
    for (const std::string_view part : parts) {
      if (out != start) *out++ = '/';
      out = std::copy(part.begin(), part.end(), out);
    }
    view_ = std::string_view(start, length);
  }
  ExactName(const ExactName&) = delete;
  ExactName& operator=(const ExactName&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::array<char, 64> few_;
  std::string long_;
  std::string_view view_;
};

// Whether `path` is `parts` joined by "/".
bool IsJoinedAs(std::string_view path, std::span<const std::string_view> parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (!path.starts_with('/')) return false;
      path.remove_prefix(1);
    }
    if (!path.starts_with(parts[i])) return false;
    path.remove_prefix(parts[i].size());
  }
  return path.empty();
}

// Whether the directory `dir` holds `path`, or a directory on its way.
bool IsBelow(std::string_view path, std::string_view dir) {
  if (dir.empty()) return !path.empty();
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// False for a component that names no entry of its directory's listing.
bool IsListed(std::string_view part) { return !part.empty() && part != ".."; }

using Entries = NameResolvingEnv::Entries;

// The folded form of a name: the name itself when it has no lower-case letter, as most names the
// programs make have; otherwise a folded copy.
class Folded {
 public:
  explicit Folded(std::string_view name) : view_(name) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      copy_ = FoldedName(name);
      view_ = copy_;
    }
  }
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// The entry that `part` names in a listing: spelled so exactly, or else the first in byte order
// that matches it.
std::optional<std::string_view> Match(const Entries& entries, std::string_view part) {
  const Folded folded(part);
  const auto* listed = entries.folded.FindEntry(folded.view());
  const std::vector<std::string>* others = nullptr;
  if (!entries.others.empty()) {
    const auto found = entries.others.find(folded.view());
    if (found != entries.others.end()) others = &found->second;
  }
  if (listed != nullptr && listed->name == part) return listed->name.view();
  if (others != nullptr) {
    for (const std::string& name : *others) {
      if (name == part) return name;
    }
  }
  // Upper-case letters sort before lower-case ones: the folded spelling is the first in byte
  // order where it is an entry.
  if (listed != nullptr) return listed->name.view();
  if (others != nullptr) return std::string_view(others->front());
  return std::nullopt;
}

bool AddEntry(Entries& entries, std::string_view name) {
  const Folded folded(name);
  if (name == folded.view()) {
    bool added = false;
    entries.folded.Get(name, &added);
    return added;
  }
  auto group = entries.others.find(folded.view());
  if (group == entries.others.end()) {
    group = entries.others.emplace(std::string(folded.view()), std::vector<std::string>()).first;
  }
  std::vector<std::string>& others = group->second;
  const auto pos = std::lower_bound(others.begin(), others.end(), name);
  if (pos != others.end() && *pos == name) return false;
  others.emplace(pos, name);
  return true;
}

bool RemoveEntry(Entries& entries, std::string_view name) {
  const Folded folded(name);
  if (name == folded.view()) return entries.folded.Erase(name);
  const auto group = entries.others.find(folded.view());
  if (group == entries.others.end()) return false;
  std::vector<std::string>& others = group->second;
  const auto pos = std::find(others.begin(), others.end(), name);
  if (pos == others.end()) return false;
  others.erase(pos);
  if (others.empty()) entries.others.erase(group);
  return true;
}

}  // namespace

NameResolvingEnv::NameResolvingEnv(Env& target) : EnvWrapper(target) {}

template <typename Op>
IoStatus NameResolvingEnv::Run(std::string_view name, bool creates, Op op) {
  const NameParts split(name);
  const std::span<const std::string_view> parts = split.view();
  const ExactName exact_name(name, parts);
  const std::string_view exact = exact_name.view();
  std::string tried;
  bool has_tried = false;
  bool exact_absent = false;
  IoStatus status;
  // An existing name spelled as on disk needs no listing at all; the attempt is saved only when
  // the listings at hand already show that the spelling is not there.
  if (!creates && !ListingsLackSpelling(parts)) {
    status = op(exact, false);
    if (!IsMissing(status)) return status;
    if (status.code == IoError::kNotFound) {
      Forget(exact);
      exact_absent = true;
    }
    tried = exact;
    has_tried = true;
  }
  for (const bool fresh : {false, true}) {
    Resolution resolution;
    const IoStatus found = Resolve(parts, exact_absent, &resolution);
    if (!found.ok()) return found;
    if (has_tried && (resolution.real == tried || resolution.real == exact)) {
      // A missing directory on the way may be a listing that is wrong about it.
      if (fresh || status.code != IoError::kPathNotFound) return status;
      DropListingsAlong(resolution.real);
      continue;
    }
    tried = std::move(resolution.real);
    has_tried = true;
    status = op(tried, resolution.dir_current);
    // A name that matches no entry is simply not there; a listed one that fails shows that the
    // directories changed behind our back in a way their stamps did not show.
    if (fresh || (status.code != IoError::kPathNotFound &&
                  (status.code != IoError::kNotFound || !resolution.listed))) {
      return status;
    }
    DropListingsAlong(tried);
  }
  return status;
}

bool NameResolvingEnv::ListingsLackSpelling(std::span<const std::string_view> parts) {
  if (parts.empty()) return false;
  const std::string_view last = parts.back();
  if (const Listing* known = KnownDirOf(parts.first(parts.size() - 1))) {
    if (!IsListed(last)) return false;
    const std::optional<std::string_view> entry = Match(known->entries, last);
    return !entry || *entry != last;
  }
  std::string dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (IsListed(parts[i])) {
      const auto cached = listings_.find(dir);
      if (cached == listings_.end()) return false;
      // Every component before this one is spelled as on disk.
      if (i + 1 == parts.size()) NoteKnownDir(dir, &cached->second);
      const std::optional<std::string_view> entry = Match(cached->second.entries, parts[i]);
      if (!entry || *entry != parts[i]) return true;
    }
    if (i + 1 < parts.size()) AppendComponent(&dir, parts[i]);
  }
  return false;
}

NameResolvingEnv::Listing* NameResolvingEnv::KnownDirOf(
    std::span<const std::string_view> dir_parts) const {
  for (const KnownDir& known : known_dirs_) {
    if (known.listing != nullptr && IsJoinedAs(known.path, dir_parts)) return known.listing;
  }
  return nullptr;
}

void NameResolvingEnv::NoteKnownDir(std::string_view path, Listing* listing) {
  if (known_dirs_[0].listing == listing && known_dirs_[0].path == path) return;
  known_dirs_[1] = std::move(known_dirs_[0]);
  known_dirs_[0].path = path;
  known_dirs_[0].listing = listing;
}

void NameResolvingEnv::ForgetKnownDirs(std::optional<std::string_view> dir) {
  for (KnownDir& known : known_dirs_) {
    if (!dir || IsBelow(known.path, *dir)) known.listing = nullptr;
  }
}

IoStatus NameResolvingEnv::Resolve(std::span<const std::string_view> parts, bool exact_absent,
                                   Resolution* resolution) {
  std::string& real = resolution->real;
  real.clear();
  real.reserve(JoinedLength(parts));
  std::size_t first = 0;
  Listing* known = parts.empty() ? nullptr : KnownDirOf(parts.first(parts.size() - 1));
  if (known != nullptr) {
    first = parts.size() - 1;
    for (std::size_t i = 0; i < first; ++i) AppendComponent(&real, parts[i]);
  }
  bool spelled_so = true;  // every directory so far is spelled as on disk
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (!IsListed(part)) {
      AppendComponent(&real, part);
      continue;
    }
    bool fresh = false;
    Listing* listing = i == first && known != nullptr ? known : Load(real, &fresh);
    if (last && spelled_so && listing != nullptr) NoteKnownDir(real, listing);
    std::optional<std::string_view> entry =
        listing != nullptr ? Match(listing->entries, part) : std::nullopt;
    // A listing's answer is checked against the directory's stamp unless the disk would show
    // at once that it is wrong: an exact match inside the path (the operation fails and the
    // listings are read again), or a case match for a last component whose exact spelling has
    // just been found missing.
    const bool trusted = last ? entry && (*entry == part || exact_absent) : entry && *entry == part;
    if (listing != nullptr && !fresh && !trusted && !IsCurrent(real)) {
      listing = Reload(real);
      entry = listing != nullptr ? Match(listing->entries, part) : std::nullopt;
    }
    if (listing == nullptr) {
      // The directory cannot be listed: the rest of the name stands as spelled and the operation
      // reports what is wrong.
      for (std::size_t j = i; j < parts.size(); ++j) AppendComponent(&real, parts[j]);
      return IoStatus::Ok();
    }
    if (!entry && !last) return IoStatus::Error(IoError::kPathNotFound);
    if (!last && *entry != part) spelled_so = false;
    if (last) {
      resolution->dir_current = fresh || !trusted;
      resolution->listed = entry.has_value();
    }
    AppendComponent(&real, entry.value_or(part));
  }
  return IoStatus::Ok();
}

NameResolvingEnv::Listing* NameResolvingEnv::Load(const std::string& dir, bool* fresh) {
  const auto cached = listings_.find(dir);
  if (cached != listings_.end()) return &cached->second;
  *fresh = true;
  return Reload(dir);
}

NameResolvingEnv::Listing* NameResolvingEnv::Reload(const std::string& dir) {
  ForgetKnownDirs();
  // The stamp is taken first, so that a change during the listing shows at the next check.
  std::uint64_t stamp = 0;
  std::vector<std::string> names;
  if (!target().DirectoryStamp(dir, &stamp).ok() || !target().ListDirectory(dir, &names).ok()) {
    listings_.erase(dir);
    return nullptr;
  }
  Listing& listing = listings_[dir];
  listing.stamp = stamp;
  listing.entries.folded.Clear();
  listing.entries.others.clear();
  listing.entries.folded.Reserve(names.size());
  for (const std::string& name : names) AddEntry(listing.entries, name);
  return &listing;
}

bool NameResolvingEnv::IsCurrent(const std::string& dir) {
  const auto cached = listings_.find(dir);
  if (cached == listings_.end()) return false;
  std::uint64_t stamp = 0;
  return target().DirectoryStamp(dir, &stamp).ok() && stamp == cached->second.stamp;
}

void NameResolvingEnv::Forget(std::string_view real) {
  const std::string_view dir = ParentOf(real);
  const auto cached = listings_.find(std::string(dir));
  if (cached != listings_.end() && RemoveEntry(cached->second.entries, FinalOf(real))) {
    ForgetKnownDirs(dir);
  }
}

void NameResolvingEnv::DropListingsAlong(std::string_view real) {
  ForgetKnownDirs();
  listings_.erase(std::string());
  for (std::size_t slash = real.find('/'); slash != std::string_view::npos;
       slash = real.find('/', slash + 1)) {
    listings_.erase(std::string(real.substr(0, slash)));
  }
}

void NameResolvingEnv::DropListingsUnder(std::string_view real) {
  if (real.empty()) return;
  const std::size_t dropped = std::erase_if(listings_, [&real](const auto& cached) {
    const std::string& dir = cached.first;
    return dir.starts_with(real) && (dir.size() == real.size() || dir[real.size()] == '/');
  });
  if (dropped > 0) ForgetKnownDirs();
}

void NameResolvingEnv::NoteChange(const std::string& dir, bool was_current,
                                  std::string_view removed, std::string_view added) {
  const auto cached = listings_.find(dir);
  if (cached == listings_.end()) return;
  bool changed = false;
  if (IsListed(removed)) changed = RemoveEntry(cached->second.entries, removed);
  if (IsListed(added)) changed = AddEntry(cached->second.entries, added) || changed;
  if (changed) ForgetKnownDirs(dir);
  // Our own change moved the stamp; taking the new one keeps it from forcing a new listing. A
  // listing that was not known to be current keeps its old stamp, so the next check reads it.
  if (!changed || !was_current) return;
  std::uint64_t stamp = 0;
  if (target().DirectoryStamp(dir, &stamp).ok()) {
    cached->second.stamp = stamp;
  } else {
    ForgetKnownDirs();
    listings_.erase(cached);
  }
}

IoStatus NameResolvingEnv::OpenForReading(std::string_view name,
                                          std::unique_ptr<ReadableFile>* file) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().OpenForReading(real, file); });
}

IoStatus NameResolvingEnv::Create(std::string_view name, std::unique_ptr<WritableFile>* file) {
  return Run(name, true, [&](std::string_view real, bool dir_current) {
    const IoStatus status = target().Create(real, file);
    if (status.ok()) NoteChange(std::string(ParentOf(real)), dir_current, {}, FinalOf(real));
    return status;
  });
}

IoStatus NameResolvingEnv::OpenForAppending(std::string_view name,
                                            std::unique_ptr<WritableFile>* file) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().OpenForAppending(real, file); });
}

IoStatus NameResolvingEnv::OpenForWriting(std::string_view name,
                                          std::unique_ptr<WritableFile>* file) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().OpenForWriting(real, file); });
}

IoStatus NameResolvingEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().Stat(real, size, stamp); });
}

IoStatus NameResolvingEnv::Truncate(std::string_view name, std::uint64_t size) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().Truncate(real, size); });
}

IoStatus NameResolvingEnv::Remove(std::string_view name) {
  return Run(name, false, [&](std::string_view real, bool dir_current) {
    const std::string dir(ParentOf(real));
    const bool was_current = dir_current || IsCurrent(dir);
    const IoStatus status = target().Remove(real);
    if (status.ok()) NoteChange(dir, was_current, FinalOf(real), {});
    return status;
  });
}

IoStatus NameResolvingEnv::Rename(std::string_view from, std::string_view to) {
  Resolution target_name;
  const IoStatus found = Resolve(NameParts(to).view(), false, &target_name);
  if (!found.ok()) return found;
  const std::string& to_real = target_name.real;
  const bool to_current = target_name.dir_current;
  const std::string to_dir(ParentOf(to_real));
  return Run(from, false, [&](std::string_view from_real, bool from_current) {
    const std::string from_dir(ParentOf(from_real));
    const bool same_dir = from_dir == to_dir;
    const bool from_was_current = from_current || (same_dir && to_current) || IsCurrent(from_dir);
    const bool to_was_current = same_dir ? from_was_current : to_current || IsCurrent(to_dir);
    const IoStatus status = target().Rename(from_real, to_real);
    if (!status.ok()) return status;
    DropListingsUnder(from_real);
    DropListingsUnder(to_real);
    if (same_dir) {
      NoteChange(from_dir, from_was_current, FinalOf(from_real), FinalOf(to_real));
    } else {
      NoteChange(from_dir, from_was_current, FinalOf(from_real), {});
      NoteChange(to_dir, to_was_current, {}, FinalOf(to_real));
    }
    return status;
  });
}

IoStatus NameResolvingEnv::Exchange(std::string_view first, std::string_view second) {
  // Both names stay, so the listings stay right.
  return Run(first, false, [&](std::string_view first_real, bool) {
    return Run(second, false, [&](std::string_view second_real, bool) {
      return target().Exchange(first_real, second_real);
    });
  });
}

IoStatus NameResolvingEnv::SyncFileSystem(std::string_view dir) {
  return Run(dir, false,
             [&](std::string_view real, bool) { return target().SyncFileSystem(real); });
}

IoStatus NameResolvingEnv::MakeDirectory(std::string_view name) {
  return Run(name, true, [&](std::string_view real, bool dir_current) {
    const IoStatus status = target().MakeDirectory(real);
    if (status.ok()) NoteChange(std::string(ParentOf(real)), dir_current, {}, FinalOf(real));
    return status;
  });
}

IoStatus NameResolvingEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  return Run(dir, false,
             [&](std::string_view real, bool) { return target().ListDirectory(real, names); });
}

IoStatus NameResolvingEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  return Run(dir, false,
             [&](std::string_view real, bool) { return target().DirectoryStamp(real, stamp); });
}

IoStatus NameResolvingEnv::CheckDirectoryWritable(std::string_view dir) {
  return Run(dir, false,
             [&](std::string_view real, bool) { return target().CheckDirectoryWritable(real); });
}

IoStatus NameResolvingEnv::CheckRemovable(std::string_view name) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().CheckRemovable(real); });
}

IoStatus NameResolvingEnv::CopyPermissions(std::string_view from, std::string_view to) {
  // Names of files whose bits nothing would change need no resolving.
  if (!target().CopiesPermissions()) return IoStatus::Ok();
  return Run(from, false, [&](std::string_view real_from, bool) {
    return Run(to, false, [&](std::string_view real_to, bool) {
      return target().CopyPermissions(real_from, real_to);
    });
  });
}

IoStatus NameResolvingEnv::CheckCreatable(std::string_view name) {
  return Run(name, false,
             [&](std::string_view real, bool) { return target().CheckCreatable(real); });
}

}  // namespace storage
