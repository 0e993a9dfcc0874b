// The program's own file names on a file system that tells case apart.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "storage/name_table.h"
#include "storage/seam_names.h"

namespace storage {

// Takes names as the programs spell them and hands the target the names that stand on disk:
// - "\" and "/" both separate directories; empty and "." components are dropped. Names are relative
//   to the current directory; nothing here confines them (".." passes through as it is).
// - Each component matches an entry of its directory without regard to the case of ASCII letters
//   (other bytes as they are): the entry spelled exactly as given wins; otherwise the first entry
//   in byte order that matches. A name that matches no entry stands as spelled, so a new file or
//   directory gets the program's spelling; creating or renaming onto a name that matches an entry
//   replaces that entry.
// - A directory component that matches no entry gives kPathNotFound.
//
// Each directory's listing is read once and kept, grouped by case-folded name, together with the
// directory's stamp. Changes made through this Env keep the listings right without reading them
// again; a change made behind its back is noticed through the directory stamp (checked before a
// listing's answer other than an exact match is trusted) and through operations that fail on a
// name the listing still holds. Operations that do not create try the name as spelled first,
// unless a listing at hand shows it is not there, and need no listing when it is. Not
// thread-safe.
class NameResolvingEnv : public EnvWrapper {
 public:
  // `target` must outlive the wrapper.
  explicit NameResolvingEnv(Env& target);

  IoStatus OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) override;
  IoStatus Create(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) override;
  IoStatus Truncate(std::string_view name, std::uint64_t size) override;
  IoStatus Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) override;
  IoStatus Remove(std::string_view name) override;
  // `from` is resolved as an existing name, `to` as a created one.
  IoStatus Rename(std::string_view from, std::string_view to) override;
  IoStatus Exchange(std::string_view first, std::string_view second) override;
  IoStatus SyncFileSystem(std::string_view dir) override;
  IoStatus MakeDirectory(std::string_view name) override;
  IoStatus ListDirectory(std::string_view dir, std::vector<std::string>* names) override;
  IoStatus DirectoryStamp(std::string_view dir, std::uint64_t* stamp) override;
  IoStatus CheckDirectoryWritable(std::string_view dir) override;
  IoStatus CheckRemovable(std::string_view name) override;
  IoStatus CheckCreatable(std::string_view name) override;
  IoStatus CopyPermissions(std::string_view from, std::string_view to) override;

  // A directory's entries, grouped by their case-folded names. A name spelled as it folds (in
  // upper case, as the programs spell their files) comes first of its group in byte order; the
  // table of those holds nothing but the names, 13 bytes each in place (the programs' names, of
  // eight letters, a dot and three, take 12). The other spellings, in byte order, lie apart: most
  // names have none.
  struct Entries {
    struct Nothing {};
    NameTable<Nothing, std::hash<std::string_view>, 13> folded;
    std::map<std::string, std::vector<std::string>, std::less<>> others;  // by folded name
  };

 private:
  // One directory's entries as last seen, and its stamp at that time.
  struct Listing {
    std::uint64_t stamp = 0;
    Entries entries;
  };

  // Where a name leads on disk.
  struct Resolution {
    std::string real;
    bool dir_current = false;  // the last component's listing was just found current
    bool listed = false;       // the last component is an entry of that listing
  };

  // Runs `op` (IoStatus(std::string_view real, bool dir_current)) on the names on disk for
  // `name`.
  template <typename Op>
  IoStatus Run(std::string_view name, bool creates, Op op);

  // Resolves the components of a name; kPathNotFound when a directory component matches no
  // entry. `exact_absent`: the name as spelled has just been found missing.
  IoStatus Resolve(std::span<const std::string_view> parts, bool exact_absent,
                   Resolution* resolution);
  // True when a listing at hand shows that some component is not spelled as on disk.
  bool ListingsLackSpelling(std::span<const std::string_view> parts);
  Listing* Load(const std::string& dir, bool* fresh);
  Listing* Reload(const std::string& dir);
  bool IsCurrent(const std::string& dir);
  // The listing of the directory that `dir_parts` name, when it is one of known_dirs_.
  Listing* KnownDirOf(std::span<const std::string_view> dir_parts) const;
  // Notes `listing` as that of the directory `path`, whose every component a listing at hand
  // shows spelled so.
  void NoteKnownDir(std::string_view path, Listing* listing);
  // Forgets the directories below `dir`, whose listing changed; with no `dir`, every one.
  void ForgetKnownDirs(std::optional<std::string_view> dir = std::nullopt);
  // Drops `name` from its directory's listing, which has been found to be wrong about it.
  void Forget(std::string_view real);
  void DropListingsAlong(std::string_view real);
  void DropListingsUnder(std::string_view real);
  // Brings the listing of `dir` up to date with a change of ours: `removed` went, `added` came
  // (either may be empty). `was_current`: the listing was known to be current before the change.
  void NoteChange(const std::string& dir, bool was_current, std::string_view removed,
                  std::string_view added);

  std::unordered_map<std::string, Listing> listings_;
  // The directories named last whose components the listings show spelled as the program spells
  // them, and their listings: nearly every call names a file of one of them (the DDA files' own,
  // the current directory), which then takes one match, not one for each component.
  struct KnownDir {
    std::string path;
    Listing* listing = nullptr;
  };
  std::array<KnownDir, 2> known_dirs_;
};

}  // namespace storage
