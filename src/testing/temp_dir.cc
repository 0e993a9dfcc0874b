/*
 * Gives tests real directories and files to work on, and cleans up after them. A TempDir makes a
 * fresh directory and deletes it with its contents at the end of its scope, while
 * ScopedCurrentDirectory moves the whole process into a directory and back. Declare the latter
 * after the TempDir it enters, so that the process has left the directory before it is deleted.
 * Setup steps that fail in these two classes abort the process with a message, and cleanup of a
 * TempDir ignores errors.
 */
#include "testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>

namespace testsupport {
namespace {

// Aborting works from a destructor too, where ScopedCurrentDirectory calls this.
[[noreturn]] void Fail(std::string_view what, const std::string& path,
                       const std::error_code& error) {
  std::fprintf(stderr, "%.*s %s: %s\n", static_cast<int>(what.size()), what.data(), path.c_str(),
               error.message().c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) Fail("no temporary directory", "", error);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("convert-test-" + std::to_string(random() % 1000000000000u));
    // A name already taken by a directory gives false without an error, and the loop draws
    // another; a real error stops at once.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
    if (error) Fail("cannot make", candidate.string(), error);
  }
  Fail("cannot make a fresh directory under", base.string(), error);
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave files read-only; give the owner write access back so that all can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::remove_all(path_, error);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& dir) {
  std::error_code error;
  // Saved before the change, so nested scopes must end in reverse order to get back to the start.
  previous_ = std::filesystem::current_path(error).string();
  if (error) Fail("cannot tell the current directory", "", error);
  std::filesystem::current_path(dir, error);
  if (error) Fail("cannot change to", dir, error);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  std::error_code error;
  std::filesystem::current_path(previous_, error);
  if (error) Fail("cannot change back to", previous_, error);
}

bool TellsCaseApart(const std::string& dir) {
  const std::filesystem::path probe = std::filesystem::path(dir) / "case-probe";
  std::error_code error;
  std::filesystem::remove(probe, error);
  if (!std::ofstream(probe).good()) Fail("cannot write", probe.string(), error);
  // If the upper-case name finds the lower-case file, the file system ignores case and the result
  // is false.
  const bool apart = !std::filesystem::exists(std::filesystem::path(dir) / "CASE-PROBE", error);
  std::filesystem::remove(probe, error);
  return apart;
}

void PutFileBelow(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = std::filesystem::path(dir) / name;
  // The name may hold subdirectories: "a/b.txt" makes "a" first. An existing file is replaced.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> ReadFileBelow(const std::string& dir, const std::string& name) {
  std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
  if (!in.good()) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
