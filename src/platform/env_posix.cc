#include "platform/env_posix.h"

#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "platform/alternate_files.h"
#include "platform/file_stamp.h"
#include "platform/path_parts.h"
#include "platform/read_ahead_file.h"
#include "platform/screen_trail.h"
#include "platform/worker_pool.h"

namespace platform {
namespace {

// A signal handler can reach no object, so the break flag has to live at file scope.
volatile std::sig_atomic_t break_flag = 0;

extern "C" void OnInterrupt(int) { break_flag = 1; }

// What a failed call was doing: it tells a read fault from a write fault, and for a directory
// that is itself the subject a missing one is a missing path.
enum class Access { kRead, kWrite, kDirectory };

// True when the directory that would hold `name` does not exist (or is no directory).
bool ParentIsMissing(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat info;
  if (::stat(name.substr(0, slash).c_str(), &info) != 0) return true;
  return !S_ISDIR(info.st_mode);
}

// The one place where errno becomes an IoStatus. With the names of the operation, ENOENT is told
// apart into a missing file and a missing directory of the path.
IoStatus PosixError(int error, Access access,
                    std::initializer_list<const std::string*> names = {}) {
  switch (error) {
    case ENOENT:
      if (access == Access::kDirectory) return IoStatus::Error(IoError::kPathNotFound, error);
      for (const std::string* name : names) {
        if (ParentIsMissing(*name)) return IoStatus::Error(IoError::kPathNotFound, error);
      }
      return IoStatus::Error(IoError::kNotFound, error);
    case ENOTDIR:
      return IoStatus::Error(IoError::kPathNotFound, error);
    case EMFILE:
    case ENFILE:
      return IoStatus::Error(IoError::kTooManyOpenFiles, error);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // A link where no link is followed, and a FIFO without a reader.
    case ELOOP:
    case ENXIO:
    // As on DOS, making a directory that exists or replacing a directory that is not empty is
    // refused access.
    case EEXIST:
#if ENOTEMPTY != EEXIST
    case ENOTEMPTY:
#endif
      return IoStatus::Error(IoError::kAccessDenied, error);
    case ENOSPC:
#if defined(EDQUOT) && EDQUOT != ENOSPC
    case EDQUOT:
#endif
      return IoStatus::Error(IoError::kDiskFull, error);
    case EIO:
      return IoStatus::Error(access == Access::kWrite ? IoError::kWriteFault : IoError::kReadFault,
                             error);
    default:
      return IoStatus::Error(IoError::kOther, error);
  }
}

// The name as the system takes it; false when it holds a NUL byte, which would cut it short.
bool ToSystemName(std::string_view name, std::string* out) {
  if (name.find('\0') != std::string_view::npos) return false;
  out->assign(name);
  return true;
}

IoStatus BadName() { return IoStatus::Error(IoError::kNotFound, EINVAL); }

// The break key is the program's thread's: it cuts that thread's pauses short (EINTR), which it
// could not if a background thread took the signal.
void LeaveSignalsToTheProgram() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  (void)pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

#if defined(__linux__)
// Syncs the file system of the directory open as `fd`, and closes it.
IoStatus SyncAndCloseDirectory(int fd) {
  const int result = ::syncfs(fd);
  const IoStatus status = result == 0 ? IoStatus::Ok() : PosixError(errno, Access::kWrite);
  ::close(fd);
  return status;
}

// What BeginSyncFileSystem's thread is given: the directory's descriptor, and the flag that
// tells the Env (or nobody, once it is gone) that an early sync is under way.
struct EarlySync {
  int fd;
  std::shared_ptr<std::atomic<bool>> under_way;
};

// The body of BeginSyncFileSystem's thread: `argument` is its EarlySync, which it deletes.
extern "C" void* SyncAndClose(void* argument) {
  LeaveSignalsToTheProgram();
  const std::unique_ptr<EarlySync> sync(static_cast<EarlySync*>(argument));
  (void)SyncAndCloseDirectory(sync->fd);
  sync->under_way->store(false);
  return nullptr;
}
#endif

// Rounds of unlink and exclusive create before Create gives up on a name that keeps coming back.
constexpr int kCreateAttempts = 3;

std::uint64_t StampOf(const struct stat& info) {
#if defined(__APPLE__)
  const struct timespec& mtime = info.st_mtimespec;
#else
  const struct timespec& mtime = info.st_mtim;
#endif
  const std::uint64_t nanoseconds = static_cast<std::uint64_t>(mtime.tv_sec) * 1000000000u +
                                    static_cast<std::uint64_t>(mtime.tv_nsec);
  return MixStamp({nanoseconds, static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_size)});
}

// Reads until `dst` is full or the file ends; interruptions are resumed.
IoStatus ReadFully(int fd, std::uint64_t offset, std::span<std::uint8_t> dst,
                   std::size_t* delivered) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t done = 0;
  while (done < dst.size() && offset <= kMaxOffset - done) {
    const ssize_t n =
        ::pread(fd, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *delivered = done;
      return PosixError(errno, Access::kRead);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A regular file delivers less than asked only at its end: asking again would cost a call.
    if (done < dst.size()) break;
  }
  *delivered = done;
  return IoStatus::Ok();
}

IoStatus WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError(errno, Access::kWrite);
    }
    if (n == 0) return IoStatus::Error(IoError::kWriteFault);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return IoStatus::Ok();
}

// Never waits for a FIFO's other end or a device: what is not a regular file is refused after
// the open. O_NONBLOCK changes nothing for a regular file.
int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reading a file leaves its access time as it was where the system allows that (the owner's
// files): the run reads every DDA file once, and an access time noted for each is a journal write
// each.
int OpenForReadingOnly(const std::string& name) {
#if defined(O_NOATIME)
  const int fd = OpenRetrying(name, O_RDONLY | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return OpenRetrying(name, O_RDONLY);
}

#if defined(__linux__)
// The directory `dir` ("" is the current one) open in `*fd` for a sync of its file system.
IoStatus OpenForSync(std::string_view dir, int* fd) {
  std::string path;
  if (!ToSystemName(dir.empty() ? std::string_view(".") : dir, &path)) return BadName();
  *fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY);
  return *fd >= 0 ? IoStatus::Ok() : PosixError(errno, Access::kDirectory);
}
#endif

IoStatus NotRegular(const struct stat& info) {
  return IoStatus::Error(IoError::kAccessDenied, S_ISDIR(info.st_mode) ? EISDIR : 0);
}

// Opens an existing file for writing without following a link. `*sole` tells whether it is a
// regular file of one name, the only kind written into (a hard-linked backup would change with
// it); the file is left open in `*fd_out` only then.
IoStatus OpenExisting(const std::string& path, int flags, int* fd_out, bool* sole) {
  *sole = false;
  const int fd = OpenRetrying(path, flags | O_WRONLY | O_NOFOLLOW);
  if (fd < 0) {
    // A link, or a FIFO that nobody reads: nothing to write into.
    if (errno == ELOOP || errno == ENXIO) return IoStatus::Ok();
    return PosixError(errno, Access::kWrite, {&path});
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const IoStatus status = PosixError(errno, Access::kWrite);
    ::close(fd);
    return status;
  }
  *sole = S_ISREG(info.st_mode) && info.st_nlink == 1;
  if (*sole) {
    *fd_out = fd;
  } else {
    ::close(fd);
  }
  return IoStatus::Ok();
}

// An existing regular file of one name, opened for writing; anything else is refused.
IoStatus OpenSoleFile(const std::string& path, int flags, int* fd_out) {
  bool sole = false;
  const IoStatus status = OpenExisting(path, flags, fd_out, &sole);
  if (status.ok() && !sole) return IoStatus::Error(IoError::kAccessDenied);
  return status;
}

// Cuts the file open as `fd` to `size` bytes.
IoStatus CutOpenFile(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return IoStatus::Error(IoError::kOther, EFBIG);
  }
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? IoStatus::Ok() : PosixError(errno, Access::kWrite);
}

class PosixReadableFile : public ReadAheadFile {
 public:
  PosixReadableFile(int fd, const struct stat& opened)
      : ReadAheadFile(static_cast<std::uint64_t>(opened.st_size), StampOf(opened)), fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

 private:
  IoStatus ReadFromSystem(std::uint64_t offset, std::span<std::uint8_t> dst,
                          std::size_t* delivered) override {
    return ReadFully(fd_, offset, dst, delivered);
  }

  IoStatus QuerySystem(std::uint64_t* size, std::uint64_t* stamp) override {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return PosixError(errno, Access::kRead);
    *size = static_cast<std::uint64_t>(info.st_size);
    *stamp = StampOf(info);
    return IoStatus::Ok();
  }

  int fd_;
};

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  IoStatus Append(std::string_view data) override {
    if (fd_ < 0) return IoStatus::Error(IoError::kOther, EBADF);
    return WriteFully(fd_, data);
  }

  IoStatus Truncate(std::uint64_t size) override {
    if (fd_ < 0) return IoStatus::Error(IoError::kOther, EBADF);
    return CutOpenFile(fd_, size);
  }

  IoStatus Close() override {
    if (fd_ < 0) return IoStatus::Error(IoError::kOther, EBADF);
    const int fd = std::exchange(fd_, -1);
    // The descriptor is gone even when close is interrupted; retrying could close another file.
    if (::close(fd) != 0 && errno != EINTR) return PosixError(errno, Access::kWrite);
    return IoStatus::Ok();
  }

 private:
  int fd_;
};

bool DecideTerminal() {
  if (::isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

// On a terminal it leaves the terminal as it found it when the program ends (End, or the
// destructor): colours reset, the cursor below all that was written.
class PosixEnv::StandardErrorConsole : public Console {
 public:
  StandardErrorConsole() : is_terminal_(DecideTerminal()) {}
  ~StandardErrorConsole() override { End(); }
  StandardErrorConsole(const StandardErrorConsole&) = delete;
  StandardErrorConsole& operator=(const StandardErrorConsole&) = delete;

  bool IsTerminal() const override { return is_terminal_; }
  IoStatus Write(std::string_view bytes) override {
    if (is_terminal_) trail_.Note(bytes);
    return WriteFully(STDERR_FILENO, bytes);
  }
  void End() {
    if (!is_terminal_ || ended_) return;
    ended_ = true;
    (void)WriteFully(STDERR_FILENO, trail_.Ending());
  }

 private:
  const bool is_terminal_;
  ScreenTrail trail_;
  bool ended_ = false;
};

namespace {

IoStatus WritableFor(const std::string& path, int flags, std::unique_ptr<WritableFile>* file) {
  int fd = -1;
  const IoStatus status = OpenSoleFile(path, flags, &fd);
  if (status.ok()) *file = std::make_unique<PosixWritableFile>(fd);
  return status;
}

// The directory lock: flock on the directory itself, so no lock file is ever left behind and
// the lock ends with the last descriptor, that is with the process.
class PosixDirectoryLock : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixDirectoryLock(const PosixDirectoryLock&) = delete;
  PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;

 private:
  int fd_;
};

}  // namespace

struct PosixEnv::SavedSignalAction {
  struct sigaction action;
  bool installed = false;
};

PosixEnv::PosixEnv()
    : console_(std::make_unique<StandardErrorConsole>()),
      saved_sigint_(std::make_unique<SavedSignalAction>()),
      pool_owner_(::getpid()),
      pool_(std::make_unique<WorkerPool>(WorkerPool::kThreads, LeaveSignalsToTheProgram)) {
  break_flag = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  saved_sigint_->installed = ::sigaction(SIGINT, &action, &saved_sigint_->action) == 0;
}

PosixEnv::~PosixEnv() {
  // A forked child must not wait for threads it does not have.
  if (::getpid() != pool_owner_) (void)pool_.release();
  pool_.reset();
  if (saved_sigint_->installed) ::sigaction(SIGINT, &saved_sigint_->action, nullptr);
}

IoStatus PosixEnv::OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  const int fd = OpenForReadingOnly(path);
  if (fd < 0) return PosixError(errno, Access::kRead, {&path});
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const IoStatus status = PosixError(errno, Access::kRead);
    ::close(fd);
    return status;
  }
  // A FIFO would never end and a device such as /dev/zero never stops giving bytes.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return NotRegular(info);
  }
  *file = std::make_unique<PosixReadableFile>(fd, info);
  return IoStatus::Ok();
}

IoStatus PosixEnv::Create(std::string_view name, std::unique_ptr<WritableFile>* file) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  // A regular file of one name is emptied in place, as ever. Any other file of the name (a link,
  // a file with other names, a FIFO) is unlinked and a new file made in its place, so that what
  // the link leads to, and the other names, keep their bytes.
  for (int attempt = 0;; ++attempt) {
    int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *file = std::make_unique<PosixWritableFile>(fd);
      return IoStatus::Ok();
    }
    // Another process may make the name again between the unlink and the open; a few rounds
    // settle any race that is not an attack.
    if (errno != EEXIST || attempt == kCreateAttempts) {
      return PosixError(errno, Access::kWrite, {&path});
    }
    bool sole = false;
    const IoStatus status = OpenExisting(path, 0, &fd, &sole);
    if (status.code == IoError::kNotFound) continue;  // gone meanwhile
    if (!status.ok()) return status;                  // may not be written, as an emptying
    if (sole) {
      int result;
      do {
        result = ::ftruncate(fd, 0);
      } while (result != 0 && errno == EINTR);
      if (result != 0) {
        const IoStatus cut = PosixError(errno, Access::kWrite);
        ::close(fd);
        return cut;
      }
      *file = std::make_unique<PosixWritableFile>(fd);
      return IoStatus::Ok();
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return PosixError(errno, Access::kWrite, {&path});
    }
  }
}

IoStatus PosixEnv::OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  return WritableFor(path, O_APPEND, file);
}

IoStatus PosixEnv::OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  return WritableFor(path, 0, file);
}

IoStatus PosixEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PosixError(errno, Access::kRead, {&path});
  if (!S_ISREG(info.st_mode)) return NotRegular(info);
  *size = static_cast<std::uint64_t>(info.st_size);
  *stamp = StampOf(info);
  return IoStatus::Ok();
}

IoStatus PosixEnv::Truncate(std::string_view name, std::uint64_t size) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  int fd = -1;
  IoStatus status = OpenSoleFile(path, 0, &fd);
  if (!status.ok()) return status;
  status = CutOpenFile(fd, size);
  ::close(fd);
  return status;
}

IoStatus PosixEnv::Remove(std::string_view name) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  if (::unlink(path.c_str()) != 0) return PosixError(errno, Access::kWrite, {&path});
  return IoStatus::Ok();
}

IoStatus PosixEnv::Rename(std::string_view from, std::string_view to) {
  std::string from_path;
  std::string to_path;
  if (!ToSystemName(from, &from_path) || !ToSystemName(to, &to_path)) return BadName();
  if (::rename(from_path.c_str(), to_path.c_str()) != 0) {
    return PosixError(errno, Access::kWrite, {&from_path, &to_path});
  }
  return IoStatus::Ok();
}

IoStatus PosixEnv::Exchange(std::string_view first, std::string_view second) {
  std::string first_path;
  std::string second_path;
  if (!ToSystemName(first, &first_path) || !ToSystemName(second, &second_path)) return BadName();
#if defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, first_path.c_str(), AT_FDCWD, second_path.c_str(), RENAME_EXCHANGE) ==
      0) {
    return IoStatus::Ok();
  }
  // A file system without the step says so with EINVAL, a kernel without it with ENOSYS.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return PosixError(errno, Access::kWrite, {&first_path, &second_path});
  }
#endif
  return IoStatus::Error(IoError::kNotSupported);
}

IoStatus PosixEnv::SyncFileSystem(std::string_view dir) {
#if defined(__linux__)
  int fd = -1;
  const IoStatus opened = OpenForSync(dir, &fd);
  return opened.ok() ? SyncAndCloseDirectory(fd) : opened;
#else
  std::string path;
  if (!ToSystemName(dir.empty() ? std::string_view(".") : dir, &path)) return BadName();
  return IoStatus::Error(IoError::kNotSupported);
#endif
}

std::unique_ptr<PendingWork> PosixEnv::StartSyncFileSystem(std::string_view dir) {
#if defined(__linux__)
  int fd = -1;
  const IoStatus opened = OpenForSync(dir, &fd);
  if (opened.ok()) return Schedule([fd] { return SyncAndCloseDirectory(fd); });
  return std::make_unique<FinishedWork>(opened);
#else
  return Env::StartSyncFileSystem(dir);
#endif
}

std::unique_ptr<PendingWork> PosixEnv::Schedule(std::function<IoStatus()> work) {
  // A child forked from a process with a pool has none of its threads: it does the work at once.
  if (::getpid() != pool_owner_) return Env::Schedule(std::move(work));
  return pool_->Schedule(std::move(work));
}

IoStatus PosixEnv::WriteNewFiles(std::span<const NewFile> files, std::size_t* written) {
  return AlternateFiles::WriteAll(*this, files, written);
}

void PosixEnv::BeginSyncFileSystem(std::string_view dir) {
#if defined(__linux__)
  // One at a time: a sync under way already writes what is waiting, and the next one asked for
  // meanwhile would only wait behind it.
  if (early_sync_under_way_->exchange(true)) return;
  int fd = -1;
  if (!OpenForSync(dir, &fd).ok()) {
    early_sync_under_way_->store(false);
    return;
  }
  // A thread of its own does the sync; the program goes on, and does not wait for it at its end.
  pthread_attr_t attributes;
  pthread_t thread;
  auto* argument = new EarlySync{fd, early_sync_under_way_};
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attributes, SyncAndClose, argument) == 0;
  (void)pthread_attr_destroy(&attributes);
  if (!started) {
    ::close(fd);
    delete argument;
    early_sync_under_way_->store(false);
  }
#else
  (void)dir;
#endif
}

IoStatus PosixEnv::MakeDirectory(std::string_view name) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  if (::mkdir(path.c_str(), 0777) != 0) return PosixError(errno, Access::kWrite, {&path});
  return IoStatus::Ok();
}

IoStatus PosixEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  std::string path;
  if (!ToSystemName(dir.empty() ? std::string_view(".") : dir, &path)) return BadName();
  DIR* stream = ::opendir(path.c_str());
  if (stream == nullptr) return PosixError(errno, Access::kDirectory);
  names->clear();
  while (true) {
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    names->emplace_back(entry_name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return PosixError(error, Access::kDirectory);
  return IoStatus::Ok();
}

IoStatus PosixEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  std::string path;
  if (!ToSystemName(dir.empty() ? std::string_view(".") : dir, &path)) return BadName();
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PosixError(errno, Access::kDirectory);
  if (!S_ISDIR(info.st_mode)) return IoStatus::Error(IoError::kPathNotFound, ENOTDIR);
  *stamp = StampOf(info);
  return IoStatus::Ok();
}

IoStatus PosixEnv::CheckDirectoryWritable(std::string_view dir) {
  std::uint64_t stamp = 0;
  const IoStatus directory = DirectoryStamp(dir, &stamp);
  if (!directory.ok()) return directory;
  std::string path;
  if (!ToSystemName(dir.empty() ? std::string_view(".") : dir, &path)) return BadName();
  // The effective user's rights, as a create would be judged; the superuser too is refused on a
  // read-only file system or in an immutable directory.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return PosixError(errno, Access::kDirectory);
  }
  return IoStatus::Ok();
}

IoStatus PosixEnv::CheckRemovable(std::string_view name) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  struct stat file;
  if (::lstat(path.c_str(), &file) != 0) return PosixError(errno, Access::kRead, {&path});
  const std::string_view dir = ParentOf(name);
  const IoStatus writable = CheckDirectoryWritable(dir);
  if (!writable.ok()) return writable;
  struct stat parent;
  const std::string dir_path = dir.empty() ? std::string(".") : std::string(dir);
  if (::stat(dir_path.c_str(), &parent) != 0) return PosixError(errno, Access::kDirectory);
  // In a sticky directory only the owner of the file or of the directory removes a file.
  const uid_t user = ::geteuid();
  if ((parent.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
      user != parent.st_uid) {
    return IoStatus::Error(IoError::kAccessDenied, EPERM);
  }
#if defined(__linux__)
  // An immutable or append-only file is never removed, not even by the superuser; a file whose
  // flags cannot be read is left to the removal itself.
  if (S_ISREG(file.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      const bool kept = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
      ::close(fd);
      if (kept) return IoStatus::Error(IoError::kAccessDenied, EPERM);
    }
  }
#endif
  return IoStatus::Ok();
}

IoStatus PosixEnv::CopyPermissions(std::string_view from, std::string_view to) {
  std::string from_path;
  std::string to_path;
  if (!ToSystemName(from, &from_path) || !ToSystemName(to, &to_path)) return BadName();
  struct stat model;
  struct stat file;
  if (::stat(from_path.c_str(), &model) != 0) return PosixError(errno, Access::kRead, {&from_path});
  if (::lstat(to_path.c_str(), &file) != 0) return PosixError(errno, Access::kRead, {&to_path});
  if (!S_ISREG(file.st_mode)) return IoStatus::Error(IoError::kAccessDenied);
  // The owner first, as a change of owner may clear bits of the mode. Only the superuser gives a
  // file away; anyone else keeps the file as theirs.
  if ((model.st_uid != file.st_uid || model.st_gid != file.st_gid) &&
      ::chown(to_path.c_str(), model.st_uid, model.st_gid) != 0 && errno != EPERM) {
    return PosixError(errno, Access::kWrite, {&to_path});
  }
  constexpr mode_t kBits = S_IRWXU | S_IRWXG | S_IRWXO;
  if ((file.st_mode & kBits) != (model.st_mode & kBits) &&
      ::chmod(to_path.c_str(), model.st_mode & kBits) != 0) {
    return PosixError(errno, Access::kWrite, {&to_path});
  }
  return IoStatus::Ok();
}

IoStatus PosixEnv::CheckCreatable(std::string_view name) {
  std::string path;
  if (!ToSystemName(name, &path)) return BadName();
  // As Create judges the name, up to the point where it would change something.
  int fd = -1;
  bool sole = false;
  const IoStatus status = OpenExisting(path, 0, &fd, &sole);
  if (status.code == IoError::kNotFound) return CheckDirectoryWritable(ParentOf(name));
  if (!status.ok()) return status;
  if (sole) {
    ::close(fd);
    return IoStatus::Ok();
  }
  return CheckRemovable(name);
}

IoStatus PosixEnv::LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) {
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return PosixError(errno, Access::kDirectory);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return IoStatus::Error(IoError::kInUse, error);
    // A file system that keeps no locks (some network file systems): nothing to hold.
    if (error != ENOLCK && error != EOPNOTSUPP && error != EINVAL) {
      return PosixError(error, Access::kDirectory);
    }
    *lock = std::make_unique<PosixDirectoryLock>(-1);
    return IoStatus::Ok();
  }
  *lock = std::make_unique<PosixDirectoryLock>(fd);
  return IoStatus::Ok();
}

int PosixEnv::StandardOutputColumns() {
  struct winsize size;
  if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::int64_t PosixEnv::OpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  constexpr auto kMax = static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit.rlim_cur, kMax));
}

std::int64_t PosixEnv::FreeSpaceOfCurrentDirectory() {
  struct statvfs info;
  if (::statvfs(".", &info) != 0) return -1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
  const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
  if (block_size != 0 && blocks > kMax / block_size)
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * block_size);
}

Console& PosixEnv::GetConsole() { return *console_; }

IoStatus PosixEnv::WriteStandardOutput(std::string_view bytes) {
  return WriteFully(STDOUT_FILENO, bytes);
}

void PosixEnv::SleepForMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (break_flag == 0 && ::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool PosixEnv::BreakRequested() { return break_flag != 0; }

void PosixEnv::Exit(int code) {
  // std::exit runs no destructor of the Env itself.
  console_->End();
  std::exit(code);
}

}  // namespace platform
