#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "converter/files.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

std::string Describe(int error) {
  return std::generic_category().message(error);
}

std::string CannotRead(const std::string& path, const std::string& why) {
  return "Cannot read \"" + path + "\": " + why + ".";
}

std::string CannotWrite(const std::string& path, const std::string& why) {
  return "Cannot write \"" + path + "\": " + why + ".";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

Result<FileBytes> ReadWholeFile(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    int error = errno;
    if (error == ENOENT) return Result<FileBytes>::Error(CannotRead(path, "no such file"));
    return Result<FileBytes>::Error(CannotRead(path, Describe(error)));
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    return Result<FileBytes>::Error(CannotRead(path, Describe(errno)));
  }
  if (S_ISDIR(info.st_mode)) {
    return Result<FileBytes>::Error(CannotRead(path, "it is a folder"));
  }
  // Regular files are read to their size in one go; anything else (a pipe,
  // a device) is read until it ends.
  std::size_t capacity =
      S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 65536;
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
    ssize_t n = ::read(file.get(), data.get() + size, capacity + 1 - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<FileBytes>::Error(CannotRead(path, Describe(errno)));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  return Result<FileBytes>::Ok(FileBytes(std::move(data), size));
}

Status WriteFileReplacing(const std::string& path,
                          std::span<const std::uint8_t> bytes) {
  // A plain write would fail on a read-only or otherwise unwritable target;
  // the rename below would not, so ask first.
  {
    Descriptor existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (existing.get() < 0 && errno != ENOENT) {
      return Status::Error(CannotWrite(path, Describe(errno)));
    }
  }
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::Error(CannotWrite(path, Describe(errno)));
  Descriptor out(fd);
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(out.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::unlink(temp.c_str());
      return Status::Error(CannotWrite(path, Describe(error)));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (!out.Close()) {
    int error = errno;
    ::unlink(temp.c_str());
    return Status::Error(CannotWrite(path, Describe(error)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Status::Error(CannotWrite(path, Describe(error)));
  }
  return OkStatus();
}

Status CreateFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  if (error) {
    return Status::Error("Cannot create the folder \"" + path +
                         "\": " + error.message() + ".");
  }
  if (!std::filesystem::is_directory(std::filesystem::path(path), error)) {
    return Status::Error("Cannot create the folder \"" + path +
                         "\": a file of that name is in the way.");
  }
  return OkStatus();
}

Result<std::string> AbsoluteFolderOf(const std::string& path) {
  std::error_code error;
  std::filesystem::path full =
      std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) {
    return Result<std::string>::Error("Cannot find the folder of \"" + path +
                                      "\": " + error.message() + ".");
  }
  // Lexical, like a full-path normalisation: "." and ".." resolve and
  // repeated separators collapse, without asking the file system.
  std::string text = full.lexically_normal().string();
  std::size_t slash = text.find_last_of('/');
  std::string folder = text.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = "/";
  return Result<std::string>::Ok(folder);
}

}  // namespace Velmora_Tandrell_Bin_Converter
