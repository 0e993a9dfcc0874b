#include "platform/env_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <span>
#include <utility>

#include "platform/alternate_files.h"
#include "platform/console_sequences.h"
#include "platform/file_stamp.h"
#include "platform/path_parts.h"
#include "platform/read_ahead_file.h"
#include "platform/screen_trail.h"
#include "platform/worker_pool.h"

namespace platform {
namespace {

// The control handler runs on a thread of its own and can reach no object, so the break flag has
// to live at file scope.
std::atomic<bool> break_flag{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  break_flag = true;
  return TRUE;
}

// What a failed call was doing: it tells a read fault from a write fault, and for a directory
// that is itself the subject a missing one is a missing path.
enum class Access { kRead, kWrite, kDirectory };

// The one place where a Windows error becomes an IoStatus. Windows keeps the DOS numbers for a
// missing file (2), a missing path (3), too many open files (4) and a refused access (5).
IoStatus WindowsError(DWORD error, Access access) {
  const int code = static_cast<int>(error);
  switch (error) {
    // A name the system cannot take names no file; wine says so of "file\*" when listing a file.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return IoStatus::Error(
          access == Access::kDirectory ? IoError::kPathNotFound : IoError::kNotFound, code);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return IoStatus::Error(IoError::kPathNotFound, code);
    case ERROR_TOO_MANY_OPEN_FILES:
      return IoStatus::Error(IoError::kTooManyOpenFiles, code);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    // A file that another program holds locked is, to the user, a file they may not have.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // As on DOS, making a directory that exists or replacing a directory that is not empty is
    // refused access.
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return IoStatus::Error(IoError::kAccessDenied, code);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return IoStatus::Error(IoError::kDiskFull, code);
    case ERROR_READ_FAULT:
      return IoStatus::Error(IoError::kReadFault, code);
    case ERROR_WRITE_FAULT:
      return IoStatus::Error(IoError::kWriteFault, code);
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return IoStatus::Error(access == Access::kWrite ? IoError::kWriteFault : IoError::kReadFault,
                             code);
    default:
      return IoStatus::Error(IoError::kOther, code);
  }
}

IoStatus LastError(Access access) { return WindowsError(::GetLastError(), access); }

IoStatus BadName() { return IoStatus::Error(IoError::kNotFound, ERROR_INVALID_NAME); }

// The name as the system takes it: the bytes read in the OEM code page. False when it holds a NUL
// byte, which would cut it short, or bytes the code page has no character for.
bool ToSystemName(std::string_view name, std::wstring* out) {
  out->clear();
  if (name.empty()) return true;
  if (name.find('\0') != std::string_view::npos ||
      name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  const int size = static_cast<int>(name.size());
  const int wide =
      ::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  out->resize(static_cast<std::size_t>(wide));
  return ::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, name.data(), size, out->data(),
                               wide) == wide;
}

// The name in the OEM code page; false when some character has no place in it (then `out` holds
// the name with the code page's default character in those places) or when none can be given.
bool FromSystemName(const wchar_t* name, std::string* out) {
  out->clear();
  // UTF-8 has a place for every character, and the system takes no question about lost ones then.
  BOOL lossy = FALSE;
  BOOL* const ask_lossy = ::GetOEMCP() == CP_UTF8 ? nullptr : &lossy;
  const int bytes = ::WideCharToMultiByte(CP_OEMCP, 0, name, -1, nullptr, 0, nullptr, ask_lossy);
  if (bytes <= 0) return false;
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_OEMCP, 0, name, -1, converted.data(), bytes, nullptr, ask_lossy) !=
      bytes) {
    return false;
  }
  converted.pop_back();  // the terminating NUL
  *out = std::move(converted);
  return lossy == FALSE;
}

// An entry's name as a DOS program would see it: the long name where the OEM code page can show
// it, else the short one the system keeps for it.
std::string EntryName(const WIN32_FIND_DATAW& entry) {
  std::string name;
  if (FromSystemName(entry.cFileName, &name) || entry.cAlternateFileName[0] == L'\0') return name;
  std::string short_name;
  return FromSystemName(entry.cAlternateFileName, &short_name) ? short_name : name;
}

std::uint64_t Join(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return Join(info.nFileSizeHigh, info.nFileSizeLow);
}

std::uint64_t StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return MixStamp({Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                   Join(info.nFileIndexHigh, info.nFileIndexLow), info.dwVolumeSerialNumber,
                   SizeOf(info)});
}

bool IsDirectory(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A handle that is closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }

  HANDLE get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Win32 reads and writes count in DWORDs; larger transfers go in pieces of this size.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Opens `name` as a file on a disk; a device name (CON, NUL, COM1, ...) is refused.
IoStatus OpenHandle(std::string_view name, DWORD access, DWORD disposition, DWORD flags,
                    Access kind, Handle* handle) {
  std::wstring path;
  if (!ToSystemName(name, &path)) return BadName();
  Handle opened(
      ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
  if (opened.get() == INVALID_HANDLE_VALUE) return LastError(kind);
  if (::GetFileType(opened.get()) != FILE_TYPE_DISK) {
    return IoStatus::Error(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
  }
  *handle = std::move(opened);
  return IoStatus::Ok();
}

// Opens a file or a directory to ask for its information only.
IoStatus QueryByName(std::string_view name, Access kind, BY_HANDLE_FILE_INFORMATION* info) {
  Handle handle;
  const IoStatus status =
      OpenHandle(name.empty() ? std::string_view(".") : name, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                 FILE_FLAG_BACKUP_SEMANTICS, kind, &handle);
  if (!status.ok()) return status;
  if (!::GetFileInformationByHandle(handle.get(), info)) return LastError(kind);
  return IoStatus::Ok();
}

// Reads until `dst` is full or the file ends.
IoStatus ReadFully(HANDLE handle, std::uint64_t offset, std::span<std::uint8_t> dst,
                   std::size_t* delivered) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max());
  std::size_t done = 0;
  while (done < dst.size() && offset <= kMaxOffset - done) {
    const std::uint64_t position = offset + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const auto asked = static_cast<DWORD>(std::min(dst.size() - done, kMaxTransfer));
    DWORD count = 0;
    if (!::ReadFile(handle, dst.data() + done, asked, &count, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      *delivered = done;
      return WindowsError(error, Access::kRead);
    }
    done += count;
    // A disk file delivers less than asked only at its end: asking again would cost a call.
    if (count < asked) break;
  }
  *delivered = done;
  return IoStatus::Ok();
}

IoStatus WriteFully(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto asked = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD count = 0;
    if (!::WriteFile(handle, bytes.data(), asked, &count, nullptr)) {
      return LastError(Access::kWrite);
    }
    if (count == 0) return IoStatus::Error(IoError::kWriteFault);
    bytes.remove_prefix(count);
  }
  return IoStatus::Ok();
}

class WindowsReadableFile : public ReadAheadFile {
 public:
  WindowsReadableFile(Handle handle, const BY_HANDLE_FILE_INFORMATION& opened)
      : ReadAheadFile(SizeOf(opened), StampOf(opened)), handle_(std::move(handle)) {}

 private:
  IoStatus ReadFromSystem(std::uint64_t offset, std::span<std::uint8_t> dst,
                          std::size_t* delivered) override {
    return ReadFully(handle_.get(), offset, dst, delivered);
  }

  IoStatus QuerySystem(std::uint64_t* size, std::uint64_t* stamp) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle_.get(), &info)) return LastError(Access::kRead);
    *size = SizeOf(info);
    *stamp = StampOf(info);
    return IoStatus::Ok();
  }

  Handle handle_;
};

class WindowsWritableFile : public WritableFile {
 public:
  explicit WindowsWritableFile(Handle handle) : handle_(std::move(handle)) {}

  IoStatus Append(std::string_view data) override {
    if (handle_.get() == INVALID_HANDLE_VALUE) {
      return IoStatus::Error(IoError::kOther, ERROR_INVALID_HANDLE);
    }
    return WriteFully(handle_.get(), data);
  }

  IoStatus Close() override {
    const HANDLE handle = handle_.Release();
    if (handle == INVALID_HANDLE_VALUE) {
      return IoStatus::Error(IoError::kOther, ERROR_INVALID_HANDLE);
    }
    if (!::CloseHandle(handle)) return LastError(Access::kWrite);
    return IoStatus::Ok();
  }

 private:
  Handle handle_;
};

// Opens an existing file for writing without following a link (a reparse point is opened as
// itself). `*sole` tells whether it is a file of one name and no link, the only kind written into
// (a hard-linked backup would change with it); the file is left open in `*handle` only then.
IoStatus OpenExisting(std::string_view name, DWORD access, Handle* handle, bool* sole) {
  *sole = false;
  Handle opened;
  const IoStatus status =
      OpenHandle(name, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                 Access::kWrite, &opened);
  if (!status.ok()) return status;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(opened.get(), &info)) return LastError(Access::kWrite);
  *sole = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && info.nNumberOfLinks == 1;
  if (*sole) *handle = std::move(opened);
  return IoStatus::Ok();
}

// An existing file of one name and no link, opened for writing; anything else is refused.
IoStatus OpenSoleFile(std::string_view name, DWORD access, Handle* handle) {
  bool sole = false;
  const IoStatus status = OpenExisting(name, access, handle, &sole);
  if (status.ok() && !sole) return IoStatus::Error(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
  return status;
}

IoStatus OpenWritable(std::string_view name, DWORD access, std::unique_ptr<WritableFile>* file) {
  Handle handle;
  const IoStatus status = OpenSoleFile(name, access, &handle);
  if (!status.ok()) return status;
  *file = std::make_unique<WindowsWritableFile>(std::move(handle));
  return IoStatus::Ok();
}

// Rounds of delete and exclusive create before Create gives up on a name that keeps coming back.
constexpr int kCreateAttempts = 3;

// The directory lock: a semaphore of one named after the directory's volume and file index. The
// system destroys it with the last handle, so it ends with the process that holds it, and no file
// is left; unlike a mutex, a second hold in the same process is refused too.
class WindowsDirectoryLock : public DirectoryLock {
 public:
  explicit WindowsDirectoryLock(HANDLE semaphore) : semaphore_(semaphore) {}
  ~WindowsDirectoryLock() override { ::ReleaseSemaphore(semaphore_.get(), 1, nullptr); }
  WindowsDirectoryLock(const WindowsDirectoryLock&) = delete;
  WindowsDirectoryLock& operator=(const WindowsDirectoryLock&) = delete;

 private:
  Handle semaphore_;
};

}  // namespace

// Standard error. On a console that cannot take escape sequences, the ones the console policy
// writes (colours, clear screen, cursor position) are done through the console API and others are
// dropped.
class WindowsEnv::StandardErrorConsole : public Console {
 public:
  StandardErrorConsole() : handle_(::GetStdHandle(STD_ERROR_HANDLE)) {
    is_terminal_ = ::GetConsoleMode(handle_, &saved_mode_) != 0;
    if (!is_terminal_) return;
    takes_sequences_ = ::SetConsoleMode(handle_, saved_mode_ | ENABLE_PROCESSED_OUTPUT |
                                                     ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(handle_, &info)) {
      attributes_ = info.wAttributes;
      default_attributes_ = info.wAttributes;
    }
  }
  ~StandardErrorConsole() override { End(); }
  StandardErrorConsole(const StandardErrorConsole&) = delete;
  StandardErrorConsole& operator=(const StandardErrorConsole&) = delete;

  bool IsTerminal() const override { return is_terminal_; }

  IoStatus Write(std::string_view bytes) override {
    if (is_terminal_) trail_.Note(bytes);
    return Put(bytes);
  }

  // Leaves the console as the program found it: colours reset, the cursor below all that was
  // written, the console's mode as it was.
  void End() {
    if (!is_terminal_ || ended_) return;
    ended_ = true;
    (void)Put(trail_.Ending());
    if (takes_sequences_) ::SetConsoleMode(handle_, saved_mode_);
  }

 private:
  IoStatus Put(std::string_view bytes) {
    if (!is_terminal_) return WriteFully(handle_, file_lines_.Convert(bytes));
    if (takes_sequences_) return WriteFully(handle_, bytes);
    while (!bytes.empty()) {
      const std::size_t escape = bytes.find('\x1b');
      const IoStatus status = WriteFully(handle_, bytes.substr(0, escape));
      if (!status.ok() || escape == std::string_view::npos) return status;
      bytes.remove_prefix(escape);
      bytes.remove_prefix(Perform(bytes));
    }
    return IoStatus::Ok();
  }

  // Performs the control sequence at the start of `bytes` and returns its length.
  std::size_t Perform(std::string_view bytes) {
    const ControlSequence sequence = ReadControlSequence(bytes);
    const std::span<const int> params = sequence.Params();
    switch (sequence.command) {
      case 'm':
        attributes_ = ApplyColours(attributes_, default_attributes_, params);
        ::SetConsoleTextAttribute(handle_, attributes_);
        break;
      case 'J':
        if (!params.empty() && params[0] == 2) ClearScreen();
        break;
      case 'H':
        MoveCursor(params.size() > 0 ? params[0] : 1, params.size() > 1 ? params[1] : 1);
        break;
      default:
        break;
    }
    return sequence.length;
  }

  void ClearScreen() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handle_, &info)) return;
    const auto cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    ::FillConsoleOutputCharacterA(handle_, ' ', cells, COORD{0, 0}, &written);
    ::FillConsoleOutputAttribute(handle_, attributes_, cells, COORD{0, 0}, &written);
  }

  // Row and column count from 1 at the top left of the visible window.
  void MoveCursor(int row, int column) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handle_, &info)) return;
    const auto x = static_cast<SHORT>(info.srWindow.Left + std::max(column, 1) - 1);
    const auto y = static_cast<SHORT>(info.srWindow.Top + std::max(row, 1) - 1);
    ::SetConsoleCursorPosition(handle_, COORD{x, y});
  }

  const HANDLE handle_;
  DWORD saved_mode_ = 0;
  bool is_terminal_ = false;
  bool takes_sequences_ = false;
  WORD attributes_ = 0;
  WORD default_attributes_ = 0;
  ScreenTrail trail_;
  bool ended_ = false;
  CrLfLines file_lines_;  // where the console is redirected
};

WindowsEnv::WindowsEnv()
    : console_(std::make_unique<StandardErrorConsole>()), pool_(std::make_unique<WorkerPool>()) {
  DWORD mode = 0;
  standard_output_is_console_ = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  break_flag = false;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

WindowsEnv::~WindowsEnv() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

IoStatus WindowsEnv::OpenForReading(std::string_view name, std::unique_ptr<ReadableFile>* file) {
  Handle handle;
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS: it is refused access.
  const IoStatus status =
      OpenHandle(name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, Access::kRead, &handle);
  if (!status.ok()) return status;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return LastError(Access::kRead);
  *file = std::make_unique<WindowsReadableFile>(std::move(handle), info);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::Create(std::string_view name, std::unique_ptr<WritableFile>* file) {
  // A file of one name is emptied in place, as ever. A link, or a file with other names, is
  // deleted and a new file made in its place, so that what the link leads to, and the other
  // names, keep their bytes.
  for (int attempt = 0;; ++attempt) {
    Handle handle;
    IoStatus status =
        OpenHandle(name, GENERIC_WRITE, CREATE_NEW,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, Access::kWrite, &handle);
    if (status.ok()) {
      *file = std::make_unique<WindowsWritableFile>(std::move(handle));
      return status;
    }
    if (status.system_error != ERROR_FILE_EXISTS || attempt == kCreateAttempts) return status;
    bool sole = false;
    status = OpenExisting(name, GENERIC_WRITE, &handle, &sole);
    if (status.code == IoError::kNotFound) continue;  // gone meanwhile
    if (!status.ok()) return status;                  // may not be written, as an emptying
    if (sole) {
      if (!::SetEndOfFile(handle.get())) return LastError(Access::kWrite);
      *file = std::make_unique<WindowsWritableFile>(std::move(handle));
      return IoStatus::Ok();
    }
    std::wstring path;
    if (!ToSystemName(name, &path)) return BadName();
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return LastError(Access::kWrite);
    }
  }
}

IoStatus WindowsEnv::OpenForAppending(std::string_view name, std::unique_ptr<WritableFile>* file) {
  // Append access alone: every write goes to the end the file has at that moment.
  return OpenWritable(name, FILE_APPEND_DATA, file);
}

IoStatus WindowsEnv::OpenForWriting(std::string_view name, std::unique_ptr<WritableFile>* file) {
  return OpenWritable(name, GENERIC_WRITE, file);
}

IoStatus WindowsEnv::Truncate(std::string_view name, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return IoStatus::Error(IoError::kOther, ERROR_INVALID_PARAMETER);
  }
  Handle handle;
  const IoStatus status = OpenSoleFile(name, GENERIC_WRITE, &handle);
  if (!status.ok()) return status;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handle.get())) {
    return LastError(Access::kWrite);
  }
  return IoStatus::Ok();
}

IoStatus WindowsEnv::Stat(std::string_view name, std::uint64_t* size, std::uint64_t* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  const IoStatus status = QueryByName(name, Access::kRead, &info);
  if (!status.ok()) return status;
  if (IsDirectory(info)) return IoStatus::Error(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
  *size = SizeOf(info);
  *stamp = StampOf(info);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::Remove(std::string_view name) {
  std::wstring path;
  if (!ToSystemName(name, &path)) return BadName();
  if (!::DeleteFileW(path.c_str())) return LastError(Access::kWrite);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::Rename(std::string_view from, std::string_view to) {
  std::wstring from_path;
  std::wstring to_path;
  if (!ToSystemName(from, &from_path) || !ToSystemName(to, &to_path)) return BadName();
  if (!::MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return LastError(Access::kWrite);
  }
  return IoStatus::Ok();
}

// The system has no atomic swap of two names, so callers replace files by renaming.
IoStatus WindowsEnv::Exchange(std::string_view, std::string_view) {
  return IoStatus::Error(IoError::kNotSupported);
}

// Only a volume handle, which takes administrator rights, flushes a whole file system.
IoStatus WindowsEnv::SyncFileSystem(std::string_view) {
  return IoStatus::Error(IoError::kNotSupported);
}

std::unique_ptr<PendingWork> WindowsEnv::Schedule(std::function<IoStatus()> work) {
  return pool_->Schedule(std::move(work));
}

IoStatus WindowsEnv::WriteNewFiles(std::span<const NewFile> files, std::size_t* written) {
  return AlternateFiles::WriteAll(*this, files, written);
}

IoStatus WindowsEnv::MakeDirectory(std::string_view name) {
  std::wstring path;
  if (!ToSystemName(name, &path)) return BadName();
  if (!::CreateDirectoryW(path.c_str(), nullptr)) return LastError(Access::kWrite);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::ListDirectory(std::string_view dir, std::vector<std::string>* names) {
  std::wstring pattern;
  if (!ToSystemName(dir, &pattern)) return BadName();
  pattern.append(pattern.empty() ? L"*" : L"\\*");
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  names->clear();
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No entry at all (not even "." and ".."), as in the root of a drive.
    BY_HANDLE_FILE_INFORMATION info;
    if (error == ERROR_FILE_NOT_FOUND && QueryByName(dir, Access::kDirectory, &info).ok() &&
        IsDirectory(info)) {
      return IoStatus::Ok();
    }
    return WindowsError(error, Access::kDirectory);
  }
  do {
    const std::wstring_view entry_name(entry.cFileName);
    if (entry_name == L"." || entry_name == L"..") continue;
    std::string name = EntryName(entry);
    // A name the system cannot give in the code page at all names nothing the program can open.
    if (!name.empty()) names->push_back(std::move(name));
  } while (::FindNextFileW(search, &entry));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return WindowsError(error, Access::kDirectory);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::DirectoryStamp(std::string_view dir, std::uint64_t* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  const IoStatus status = QueryByName(dir, Access::kDirectory, &info);
  if (!status.ok()) return status;
  if (!IsDirectory(info)) return IoStatus::Error(IoError::kPathNotFound, ERROR_DIRECTORY);
  *stamp = StampOf(info);
  return IoStatus::Ok();
}

IoStatus WindowsEnv::CheckDirectoryWritable(std::string_view dir) {
  std::uint64_t stamp = 0;
  const IoStatus directory = DirectoryStamp(dir, &stamp);
  if (!directory.ok()) return directory;
  // Opening the directory for the right to add files is judged by its security and by the
  // volume (a write-protected one refuses), and adds nothing.
  Handle handle;
  return OpenHandle(dir.empty() ? std::string_view(".") : dir, FILE_ADD_FILE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, Access::kDirectory, &handle);
}

IoStatus WindowsEnv::CheckRemovable(std::string_view name) {
  BY_HANDLE_FILE_INFORMATION info;
  const IoStatus status = QueryByName(name, Access::kRead, &info);
  if (!status.ok()) return status;
  // DeleteFileW refuses a read-only file and a directory, whatever the rights.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return IoStatus::Error(IoError::kAccessDenied, ERROR_ACCESS_DENIED);
  }
  // Opening the file for the right to delete it is judged as the removal would be, and removes
  // nothing.
  Handle handle;
  return OpenHandle(name, DELETE, OPEN_EXISTING, 0, Access::kWrite, &handle);
}

// A file's rights come from its directory; the one bit a file carries, read-only, keeps it from
// being replaced in the first place.
IoStatus WindowsEnv::CopyPermissions(std::string_view, std::string_view) { return IoStatus::Ok(); }

IoStatus WindowsEnv::CheckCreatable(std::string_view name) {
  // Opened for writing without emptying it, the file is judged as Create would judge it.
  Handle handle;
  const IoStatus status =
      OpenHandle(name, GENERIC_WRITE, OPEN_EXISTING, 0, Access::kWrite, &handle);
  if (status.code == IoError::kNotFound) return CheckDirectoryWritable(ParentOf(name));
  return status;
}

std::int64_t WindowsEnv::FreeSpaceOfCurrentDirectory() {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr)) return -1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min<std::uint64_t>(available.QuadPart, kMax));
}

Console& WindowsEnv::GetConsole() { return *console_; }

IoStatus WindowsEnv::LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) {
  BY_HANDLE_FILE_INFORMATION info;
  const IoStatus status = QueryByName(".", Access::kDirectory, &info);
  if (!status.ok()) return status;
  wchar_t name[64];
  ::swprintf(name, sizeof name / sizeof name[0], L"Global\\dda-convert-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
  Handle semaphore(::CreateSemaphoreW(nullptr, 1, 1, name));
  if (semaphore.get() == nullptr) {
    semaphore.Release();
    return LastError(Access::kDirectory);
  }
  if (::WaitForSingleObject(semaphore.get(), 0) != WAIT_OBJECT_0) {
    return IoStatus::Error(IoError::kInUse, ERROR_LOCK_VIOLATION);
  }
  *lock = std::make_unique<WindowsDirectoryLock>(semaphore.Release());
  return IoStatus::Ok();
}

int WindowsEnv::StandardOutputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

IoStatus WindowsEnv::WriteStandardOutput(std::string_view bytes) {
  if (standard_output_is_console_) return WriteFully(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
  return WriteFully(::GetStdHandle(STD_OUTPUT_HANDLE), standard_output_lines_.Convert(bytes));
}

void WindowsEnv::SleepForMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  // Sleep cannot be cut short, so the pause goes in slices that look at the break flag.
  constexpr ULONGLONG kSlice = 50;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  while (!break_flag) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return;
    ::Sleep(static_cast<DWORD>(std::min(deadline - now, kSlice)));
  }
}

bool WindowsEnv::BreakRequested() { return break_flag; }

void WindowsEnv::Exit(int code) {
  // std::exit runs no destructor of the Env itself.
  console_->End();
  std::exit(code);
}

}  // namespace platform
