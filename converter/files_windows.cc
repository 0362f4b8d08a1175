#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converter/exit_code.h"
#include "converter/files.h"
#include "converter/files_internal.h"
#include "converter/utf8_windows.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// The common errors in plain words; the rest as the system words them.
std::string Describe(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file";
    case ERROR_ACCESS_DENIED:
      return "access is denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "another program is using it";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "the disk is full";
    case ERROR_INVALID_NAME:
      return "the name is not valid";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : L"";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'.' || std::iswspace(message.back()))) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(error);
  return Narrow(message);
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The full path as the system normalises it: "." and ".." resolved, "/"
// turned into "\". Empty on failure, with the error in GetLastError().
std::wstring FullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// "\\?\" or "\??\" in front, in either width.
template <typename Char>
bool StartsTakenAsIs(std::basic_string_view<Char> path) {
  return path.size() >= 4 && path[0] == '\\' &&
         (path[1] == '\\' || path[1] == '?') && path[2] == '?' &&
         path[3] == '\\';
}

// "\" separates the parts of any path; "/" too, unless the path is taken
// as it is.
bool IsSeparator(wchar_t c, bool takenAsIs) {
  return c == L'\\' || (c == L'/' && !takenAsIs);
}

// The last separator in `path`, or npos.
std::size_t LastSeparator(const std::wstring& path) {
  return path.find_last_of(TakenAsIs(path) ? L"\\" : L"\\/");
}

// A path in one of the system's device forms, "\\?\", "\??\" or "\\.\".
bool HasDevicePrefix(const std::wstring& path) {
  return TakenAsIs(path) || path.rfind(L"\\\\.\\", 0) == 0;
}

// Length of the root of a full path: "D:\" (3), "\\server\share", or the
// same behind a device prefix, where a volume ("\\?\Volume{...}\") or
// another device's name and its "\" are the root too; 0 when there is none.
std::size_t RootLength(const std::wstring& path) {
  const bool asIs = TakenAsIs(path);
  std::size_t start = 0;
  bool unc = false;
  bool device = false;
  if (HasDevicePrefix(path)) {
    start = 4;
    device = true;
    if (path.compare(start, 4, L"UNC\\") == 0) {
      start += 4;
      unc = true;
    }
  } else if (path.size() >= 2 && IsSeparator(path[0], asIs) &&
             IsSeparator(path[1], asIs)) {
    start = 2;
    unc = true;
  }
  const wchar_t* separators = asIs ? L"\\" : L"\\/";
  if (unc) {
    // Server and share name make the root.
    std::size_t server = path.find_first_of(separators, start);
    if (server == std::wstring::npos) return path.size();
    std::size_t share = path.find_first_of(separators, server + 1);
    return share == std::wstring::npos ? path.size() : share;
  }
  if (path.size() >= start + 2 && path[start + 1] == L':') {
    bool separator =
        path.size() > start + 2 && IsSeparator(path[start + 2], asIs);
    return start + (separator ? 3 : 2);
  }
  if (device) {
    std::size_t name = path.find_first_of(separators, start);
    return name == std::wstring::npos ? path.size() : name + 1;
  }
  if (path.size() > start && IsSeparator(path[start], asIs)) return start + 1;
  return start;
}

// The folder of `path` with its separator, or its drive as in "D:x", or
// nothing: where its new file goes.
std::wstring FolderPartOf(const std::wstring& path) {
  const std::size_t separator = LastSeparator(path);
  const std::size_t folder = std::max(
      separator == std::wstring::npos ? 0 : separator + 1, RootLength(path));
  return path.substr(0, folder);
}

// The file that `path` names once every link on the way is followed, as
// the system names it ("\\?\D:\...", "\\?\UNC\..."); empty where there is
// none or the system can't tell.
std::wstring FinalPath(const std::wstring& path) {
  Handle file(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return {};
  constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD size = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, kForm);
  if (size == 0) return {};
  std::wstring final(size, L'\0');
  DWORD length =
      ::GetFinalPathNameByHandleW(file.get(), final.data(), size, kForm);
  if (length == 0 || length >= size) return {};
  final.resize(length);
  return final;
}

// The attributes the new file takes from the file it replaces, or sets
// itself.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Hidden and system go on from the replaced file's `attributes`. Archive
// is set whatever the old file had, as a write into the old file would
// set it: the texts are new, and a backup that goes by the attribute must
// not pass them over.
DWORD AttributesAfter(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) |
         FILE_ATTRIBUTE_ARCHIVE;
}

// Sets the hidden, system and archive attributes of the open file `file`
// to `carried` and keeps its others. What it shows of those three now is
// not kept: Wine shows a file whose name starts with "." as hidden, and the
// new file's name does. Returns 0 or the error.
DWORD CarryAttributes(HANDLE file, DWORD carried) {
  FILE_BASIC_INFO own{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &own, sizeof(own))) {
    return ::GetLastError();
  }
  const DWORD wanted =
      (own.FileAttributes & ~(kCarriedAttributes | FILE_ATTRIBUTE_NORMAL)) |
      carried;
  if (wanted == own.FileAttributes) return 0;
  // Times of 0 stay as they are.
  FILE_BASIC_INFO change{};
  change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &change,
                                    sizeof(change))) {
    return ::GetLastError();
  }
  return 0;
}

// A ReplacingFile's new file.
struct NewFile {
  std::wstring name;
  HANDLE handle = INVALID_HANDLE_VALUE;  // until it is closed
};

// The new files that exist and are not committed, for the console control
// handler to remove. Under its lock a new file is made and listed,
// committed and forgotten, or removed and forgotten, each in one step.
struct LiveFiles {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<NewFile*> files;
};

// Never destroyed: the handler may run while the process ends.
LiveFiles& Live() {
  static LiveFiles* const live = new LiveFiles;
  return *live;
}

class Exclusive {
 public:
  explicit Exclusive(SRWLOCK& lock) : lock_(lock) {
    ::AcquireSRWLockExclusive(&lock_);
  }
  ~Exclusive() { ::ReleaseSRWLockExclusive(&lock_); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  SRWLOCK& lock_;
};

// Ctrl+C, Ctrl+Break, the console window closing, logoff and shutdown end
// the run: every new file goes, and the process ends with the error exit's
// code. Other events go on to the next handler.
BOOL WINAPI EndRunOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  LiveFiles& live = Live();
  // Never released: a commit under way ends first, and none can follow.
  ::AcquireSRWLockExclusive(&live.lock);
  for (NewFile* file : live.files) {
    if (file->handle != INVALID_HANDLE_VALUE) {
      // Marked through its own handle, the file goes even while another
      // thread's write holds it. Closed here rather than by the process's
      // end, it is gone before anyone sees the process gone (Wine closes a
      // dead process's handles later).
      FILE_DISPOSITION_INFO remove{TRUE};
      const bool marked =
          ::SetFileInformationByHandle(file->handle, FileDispositionInfo,
                                       &remove, sizeof(remove)) != 0;
      ::CloseHandle(file->handle);
      if (marked) continue;
    }
    ::DeleteFileW(file->name.c_str());
  }
  // At once, wherever the other threads are: none may write or print more.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(kErrorExitCode));
  return TRUE;
}

}  // namespace

bool TakenAsIs(std::string_view path) { return StartsTakenAsIs(path); }
bool TakenAsIs(std::wstring_view path) { return StartsTakenAsIs(path); }

std::wstring ExtendedLengthPath(const std::wstring& path) {
  if (HasDevicePrefix(path)) return path;
  // The prefix turns off the system's own normalising, so the path must be
  // full and normal already: no "/", ".", "..".
  std::wstring full = FullPath(path);
  // Empty, or a device such as "\\.\NUL".
  if (full.empty() || HasDevicePrefix(full)) return full;
  if (full.size() >= 2 && IsSeparator(full[0], false) &&
      IsSeparator(full[1], false)) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

Result<FileBytes> ReadWholeFile(const std::string& path) {
  // Extended-length, so that a file past MAX_PATH is read too.
  const std::wstring wide = ExtendedLengthPath(Widen(path));
  if (wide.empty()) {
    return Result<FileBytes>::Error(
        CannotRead(path, Describe(::GetLastError())));
  }
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) {
    DWORD error = ::GetLastError();
    // Opening a folder as a file is refused as access denied.
    if (IsFolder(wide)) {
      return Result<FileBytes>::Error(CannotRead(path, "it is a folder"));
    }
    return Result<FileBytes>::Error(CannotRead(path, Describe(error)));
  }
  // Disk files are read to their size in one go; anything else (a pipe, a
  // device) is read until it ends.
  std::size_t capacity = 65536;
  LARGE_INTEGER fileSize;
  if (::GetFileType(file.get()) == FILE_TYPE_DISK &&
      ::GetFileSizeEx(file.get(), &fileSize)) {
    capacity = static_cast<std::size_t>(fileSize.QuadPart);
  }
  return ReadUntilEnd(
      capacity,
      [&](std::uint8_t* buffer, std::size_t room) -> Result<std::size_t> {
        DWORD chunk = static_cast<DWORD>(room < (1u << 30) ? room : (1u << 30));
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, chunk, &read, nullptr)) {
          DWORD error = ::GetLastError();
          // The writer closed: the end.
          if (error == ERROR_BROKEN_PIPE) return Result<std::size_t>::Ok(0);
          return Result<std::size_t>::Error(CannotRead(path, Describe(error)));
        }
        return Result<std::size_t>::Ok(read);
      });
}

// Both paths in extended-length form: the new file's name is longer than
// many a target's, and must not be what hits MAX_PATH.
struct ReplacingFile::Temp {
  ~Temp();
  std::string path;     // the target, as given, for messages
  std::wstring target;  // the target
  NewFile file;         // beside it
  bool live = false;    // `file` exists, uncommitted, in Live()
  // The target's attributes, when it exists.
  DWORD replaced = INVALID_FILE_ATTRIBUTES;
};

// Here rather than in ~ReplacingFile, so that a move assignment removes the
// file it replaces too.
ReplacingFile::Temp::~Temp() {
  if (!live) return;
  LiveFiles& registry = Live();
  Exclusive lock(registry.lock);
  if (file.handle != INVALID_HANDLE_VALUE) ::CloseHandle(file.handle);
  ::DeleteFileW(file.name.c_str());
  std::erase(registry.files, &file);
}

ReplacingFile::ReplacingFile(std::unique_ptr<Temp> temp)
    : temp_(std::move(temp)) {}
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept =
    default;
ReplacingFile::~ReplacingFile() = default;

Result<ReplacingFile> ReplacingFile::Create(const std::string& path) {
  using R = Result<ReplacingFile>;
  // One name for the target throughout, so that the checks below look at the
  // file the rename in Commit replaces.
  std::wstring target = ExtendedLengthPath(Widen(path));
  if (target.empty()) {
    return R::Error(CannotWrite(path, Describe(::GetLastError())));
  }
  // The rename in Commit would replace a read-only, locked or forbidden
  // target without a word: ask first, and leave such a target alone.
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return R::Error(CannotWrite(path, "it is a folder"));
    }
    // A link is written through: the rename replaces the file its links
    // end at, from a new file beside that, and the links stay. Asked of
    // every target, as Wine shows a link to a file as no link at all. A
    // link that ends at no file stays the target, for the checks below.
    std::wstring linked = FinalPath(target);
    const DWORD linkedAttributes = linked.empty()
                                       ? INVALID_FILE_ATTRIBUTES
                                       : ::GetFileAttributesW(linked.c_str());
    if (linkedAttributes != INVALID_FILE_ATTRIBUTES) {
      target = std::move(linked);
      attributes = linkedAttributes;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      return R::Error(CannotWrite(path, "it is read-only"));
    }
    Handle existing(::CreateFileW(
        target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing.valid()) {
      return R::Error(CannotWrite(path, Describe(::GetLastError())));
    }
  }
  auto temp = std::make_unique<Temp>();
  temp->path = path;
  temp->target = target;
  temp->replaced = attributes;
  const std::wstring folder = FolderPartOf(target);
  // Before the first new file exists, so that an interrupt never misses one.
  static const BOOL handling =
      ::SetConsoleCtrlHandler(EndRunOnConsoleEvent, TRUE);
  static_cast<void>(handling);
  LiveFiles& registry = Live();
  Exclusive lock(registry.lock);
  DWORD error = ERROR_SUCCESS;
  TryNewFileNames(
      static_cast<std::uint32_t>(::GetCurrentProcessId()),
      [&](const std::string& name) {
        NewFile& file = temp->file;
        file.name = folder + Widen(name);
        // Readers may look at the new file while it is written. DELETE lets
        // an interrupt mark it for removal while it is open; the rename
        // needs that right all the same. Its attributes are read before
        // the target's are carried over.
        file.handle = ::CreateFileW(
            file.name.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
            nullptr);
        error = ::GetLastError();
        return file.handle == INVALID_HANDLE_VALUE &&
               (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
      });
  if (temp->file.handle == INVALID_HANDLE_VALUE) {
    return R::Error(CannotWrite(path, Describe(error)));
  }
  temp->live = true;
  registry.files.push_back(&temp->file);
  return R::Ok(ReplacingFile(std::move(temp)));
}

Status ReplacingFile::Reserve(std::uint64_t) const {
  // Kept simple on Windows: the blocks are found as the file is written.
  return OkStatus();
}

Status ReplacingFile::WriteAt(std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) const {
  return WriteAllAt(
      offset, bytes,
      [this](std::uint64_t at,
             std::span<const std::uint8_t> rest) -> Result<std::size_t> {
        const std::size_t size = rest.size();
        DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        // A positioned write: threads writing at once do not share a file
        // pointer.
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        if (!::WriteFile(temp_->file.handle, rest.data(), chunk, &written,
                         &position)) {
          return Result<std::size_t>::Error(
              CannotWrite(temp_->path, Describe(::GetLastError())));
        }
        return Result<std::size_t>::Ok(written);
      });
}

Status ReplacingFile::Commit() {
  NewFile& file = temp_->file;
  // On failure the destructor removes the new file.
  // The old file's attributes are the new one's before the rename, so that
  // the target never shows without them; set after the writes, which might
  // change the archive attribute.
  if (temp_->replaced != INVALID_FILE_ATTRIBUTES) {
    const DWORD error =
        CarryAttributes(file.handle, AttributesAfter(temp_->replaced));
    if (error != 0) {
      return Status::Error(CannotWrite(temp_->path, Describe(error)));
    }
  }
  // The data reaches the device before the rename makes it the target, so
  // that after a power loss the target is the old file or the new one whole.
  // Not under the lock: an interrupt need not wait for the disk.
  if (!::FlushFileBuffers(file.handle)) {
    return Status::Error(CannotWrite(temp_->path, Describe(::GetLastError())));
  }
  LiveFiles& registry = Live();
  Exclusive lock(registry.lock);
  HANDLE handle = file.handle;
  file.handle = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(handle)) {
    return Status::Error(CannotWrite(temp_->path, Describe(::GetLastError())));
  }
  if (!::MoveFileExW(file.name.c_str(), temp_->target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Error(CannotWrite(temp_->path, Describe(::GetLastError())));
  }
  std::erase(registry.files, &file);
  temp_->live = false;
  return OkStatus();
}

Status CreateFolders(const std::string& path) {
  // Extended-length, so that a folder past MAX_PATH is made too.
  std::wstring full = ExtendedLengthPath(Widen(path));
  if (full.empty()) {
    return Status::Error(CannotCreateFolder(path, Describe(::GetLastError())));
  }
  const bool asIs = TakenAsIs(full);
  std::size_t root = RootLength(full);
  while (full.size() > root && IsSeparator(full.back(), asIs)) full.pop_back();
  // Each folder from the root down; existing ones (even those the user may
  // not create in) are passed over, so only the final state counts.
  DWORD lastError = ERROR_SUCCESS;
  for (std::size_t end = root; end <= full.size(); ++end) {
    if (end < full.size() && !IsSeparator(full[end], asIs)) continue;
    if (end == root || IsSeparator(full[end - 1], asIs)) continue;
    std::wstring prefix = full.substr(0, end);
    if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      if (!IsFolder(prefix)) {
        return Status::Error(
            CannotCreateFolder(path, "a file of that name is in the way"));
      }
      continue;
    }
    lastError = error;
  }
  if (!IsFolder(full)) {
    return Status::Error(CannotCreateFolder(
        path, Describe(lastError == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND
                                                  : lastError)));
  }
  return OkStatus();
}

Result<std::string> AbsoluteFolderOf(const std::string& path) {
  std::wstring full = Widen(path);
  // A path taken as it is is full already; normalised, it could name
  // another folder than the one its file is read from.
  const bool asIs = TakenAsIs(full);
  if (!asIs) full = FullPath(full);
  if (full.empty()) {
    return Result<std::string>::Error(
        CannotFindFolderOf(path, Describe(::GetLastError())));
  }
  std::size_t root = RootLength(full);
  std::size_t last = LastSeparator(full);
  std::wstring folder = last == std::wstring::npos || last < root
                            ? full.substr(0, root)
                            : full.substr(0, last);
  while (folder.size() > root && IsSeparator(folder.back(), asIs)) {
    folder.pop_back();
  }
  return Result<std::string>::Ok(Narrow(folder));
}

}  // namespace Velmora_Tandrell_Bin_Converter
