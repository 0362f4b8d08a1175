#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>

#include "converter/files.h"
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

std::string CannotRead(const std::string& path, const std::string& why) {
  return "Cannot read \"" + path + "\": " + why + ".";
}

std::string CannotWrite(const std::string& path, const std::string& why) {
  return "Cannot write \"" + path + "\": " + why + ".";
}

std::string CannotCreateFolder(const std::string& path,
                               const std::string& why) {
  return "Cannot create the folder \"" + path + "\": " + why + ".";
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
  // Closes now and reports whether the close succeeded.
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root of a full path: "D:\" (3), "\\server\share" or the
// same behind a "\\?\" prefix; 0 when there is none.
std::size_t RootLength(const std::wstring& path) {
  std::size_t start = 0;
  bool unc = false;
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    start = 4;
    if (path.compare(start, 4, L"UNC\\") == 0) {
      start += 4;
      unc = true;
    }
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    start = 2;
    unc = true;
  }
  if (unc) {
    // Server and share name make the root.
    std::size_t server = path.find_first_of(L"\\/", start);
    if (server == std::wstring::npos) return path.size();
    std::size_t share = path.find_first_of(L"\\/", server + 1);
    return share == std::wstring::npos ? path.size() : share;
  }
  if (path.size() >= start + 2 && path[start + 1] == L':') {
    bool separator = path.size() > start + 2 && IsSeparator(path[start + 2]);
    return start + (separator ? 3 : 2);
  }
  if (path.size() > start && IsSeparator(path[start])) return start + 1;
  return start;
}

// The new file beside the target at `path`: a name of fixed length in the
// target's folder, made from the process id and `serial`, so it fits
// wherever the target's name fits, however long that is.
std::wstring TempPathBeside(const std::wstring& path, std::uint32_t serial) {
  const std::uint64_t id =
      std::uint64_t{::GetCurrentProcessId()} << 32 | serial;
  std::wstring name = L".converter-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += L"0123456789abcdef"[(id >> shift) & 0xF];
  }
  name += L".tmp";
  // The folder ends at the last separator, or after a drive as in "D:x".
  const std::size_t separator = path.find_last_of(L"\\/");
  const std::size_t folder = std::max(
      separator == std::wstring::npos ? 0 : separator + 1, RootLength(path));
  return path.substr(0, folder) + name;
}

}  // namespace

Result<FileBytes> ReadWholeFile(const std::string& path) {
  std::wstring wide = Widen(path);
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
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity + 1) {
      std::size_t bigger = capacity * 2 + 1;
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(bigger + 1);
      std::copy(data.get(), data.get() + size, grown.get());
      data = std::move(grown);
      capacity = bigger;
    }
    std::size_t room = capacity + 1 - size;
    DWORD chunk = static_cast<DWORD>(room < (1u << 30) ? room : (1u << 30));
    DWORD read = 0;
    if (!::ReadFile(file.get(), data.get() + size, chunk, &read, nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // the writer closed: the end
      return Result<FileBytes>::Error(CannotRead(path, Describe(error)));
    }
    if (read == 0) break;
    size += read;
  }
  return Result<FileBytes>::Ok(FileBytes(std::move(data), size));
}

struct ReplacingFile::Temp {
  std::string path;   // the target
  std::wstring name;  // the new file beside it
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool committed = false;
};

ReplacingFile::ReplacingFile(std::unique_ptr<Temp> temp)
    : temp_(std::move(temp)) {}
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept =
    default;

ReplacingFile::~ReplacingFile() {
  if (!temp_ || temp_->committed) return;
  if (temp_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(temp_->handle);
  ::DeleteFileW(temp_->name.c_str());
}

Result<ReplacingFile> ReplacingFile::Create(const std::string& path) {
  using R = Result<ReplacingFile>;
  std::wstring wide = Widen(path);
  // The rename in Commit would replace a read-only, locked or forbidden
  // target without a word: ask first, and leave such a target alone.
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return R::Error(CannotWrite(path, "it is a folder"));
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      return R::Error(CannotWrite(path, "it is read-only"));
    }
    Handle existing(::CreateFileW(
        wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing.valid()) {
      return R::Error(CannotWrite(path, Describe(::GetLastError())));
    }
  }
  static std::atomic<std::uint32_t> counter{0};
  auto temp = std::make_unique<Temp>();
  temp->path = path;
  DWORD error = ERROR_SUCCESS;
  // A name already taken, as by a file that an earlier process of the same
  // id left behind, is passed by the next serial.
  for (int attempt = 0; attempt < 100 && temp->handle == INVALID_HANDLE_VALUE;
       ++attempt) {
    temp->name = TempPathBeside(wide, counter.fetch_add(1));
    // Readers may look at the new file while it is written.
    temp->handle =
        ::CreateFileW(temp->name.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = ::GetLastError();
    if (temp->handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (temp->handle == INVALID_HANDLE_VALUE) {
    temp->committed = true;  // nothing to remove
    return R::Error(CannotWrite(path, Describe(error)));
  }
  return R::Ok(ReplacingFile(std::move(temp)));
}

Status ReplacingFile::WriteAt(std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) const {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    // A positioned write: threads writing at once do not share a file
    // pointer.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(temp_->handle, data, chunk, &written, &at)) {
      return Status::Error(
          CannotWrite(temp_->path, Describe(::GetLastError())));
    }
    data += written;
    offset += written;
    left -= written;
  }
  return OkStatus();
}

Status ReplacingFile::Commit() {
  HANDLE handle = temp_->handle;
  temp_->handle = INVALID_HANDLE_VALUE;
  // On failure the destructor removes the new file.
  if (!::CloseHandle(handle)) {
    return Status::Error(CannotWrite(temp_->path, Describe(::GetLastError())));
  }
  if (!::MoveFileExW(temp_->name.c_str(), Widen(temp_->path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Error(CannotWrite(temp_->path, Describe(::GetLastError())));
  }
  temp_->committed = true;
  return OkStatus();
}

Status CreateFolders(const std::string& path) {
  std::wstring full = FullPath(Widen(path));
  if (full.empty()) {
    return Status::Error(CannotCreateFolder(path, Describe(::GetLastError())));
  }
  std::size_t root = RootLength(full);
  while (full.size() > root && IsSeparator(full.back())) full.pop_back();
  // Each folder from the root down; existing ones (even those the user may
  // not create in) are passed over, so only the final state counts.
  DWORD lastError = ERROR_SUCCESS;
  for (std::size_t end = root; end <= full.size(); ++end) {
    if (end < full.size() && !IsSeparator(full[end])) continue;
    if (end == root || IsSeparator(full[end - 1])) continue;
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
  std::wstring full = FullPath(Widen(path));
  if (full.empty()) {
    return Result<std::string>::Error("Cannot find the folder of \"" + path +
                                      "\": " + Describe(::GetLastError()) +
                                      ".");
  }
  std::size_t root = RootLength(full);
  std::size_t last = full.find_last_of(L"\\/");
  std::wstring folder = last == std::wstring::npos || last < root
                            ? full.substr(0, root)
                            : full.substr(0, last);
  while (folder.size() > root && IsSeparator(folder.back())) folder.pop_back();
  return Result<std::string>::Ok(Narrow(folder));
}

}  // namespace Velmora_Tandrell_Bin_Converter
