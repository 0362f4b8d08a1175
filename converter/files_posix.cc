#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "converter/files.h"
#include "converter/files_internal.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

std::string Describe(int error) {
  return std::generic_category().message(error);
}

// The folder of `path` with its "/", or nothing: where its new file goes.
std::string FolderPartOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

 private:
  int fd_;
};

// New files not yet committed, where a signal handler can find them: a run
// that is interrupted removes its new file on the way out instead of leaving
// it behind. The handler may run on any thread at any moment, so it reads
// only static storage and lock-free flags, and nothing it reads is ever
// freed.
struct PendingFile {
  std::atomic<bool> taken{false};  // the slot belongs to a ReplacingFile
  std::atomic<bool> live{false};   // `path` is complete and may exist
  char path[PATH_MAX];
};
PendingFile pendingFiles[16];
static_assert(std::atomic<bool>::is_always_lock_free);

// The signals that end a run from outside: kill, Ctrl+C, a closed terminal.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void RemovePendingFilesAndEnd(int signal) {
  const int savedErrno = errno;
  for (PendingFile& file : pendingFiles) {
    if (file.live.load(std::memory_order_acquire)) ::unlink(file.path);
  }
  // The action is the default again (SA_RESETHAND) and the signal blocked
  // until this handler returns; then it ends the process as it would have
  // without the handler.
  ::raise(signal);
  errno = savedErrno;
}

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kEndingSignals) {
      struct sigaction old{};
      // A signal that was ignored when the program started (nohup, a
      // background job) stays ignored; one that someone else handles stays
      // theirs.
      if (::sigaction(signal, nullptr, &old) != 0 ||
          (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action{};
      action.sa_handler = RemovePendingFilesAndEnd;
      sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// A slot for one new file, or null when all are taken (then that file has
// no removal on a signal; the program itself makes one at a time).
PendingFile* TakePendingSlot() {
  InstallSignalHandlers();
  for (PendingFile& file : pendingFiles) {
    bool expected = false;
    if (file.taken.compare_exchange_strong(expected, true)) return &file;
  }
  return nullptr;
}

// Shows `path` to the handler before the file is made, so there is no moment
// when the file exists and the handler does not know it. A path too long for
// the slot is too long to open as well.
void Announce(PendingFile* file, const std::string& path) {
  if (file == nullptr || path.size() >= sizeof file->path) return;
  file->live.store(false, std::memory_order_relaxed);
  std::memcpy(file->path, path.c_str(), path.size() + 1);
  file->live.store(true, std::memory_order_release);
}

void Withdraw(PendingFile* file) {
  if (file != nullptr) file->live.store(false, std::memory_order_release);
}

void ReleasePendingSlot(PendingFile* file) {
  if (file == nullptr) return;
  Withdraw(file);
  file->taken.store(false, std::memory_order_release);
}

}  // namespace

Result<FileBytes> ReadWholeFile(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    int error = errno;
    if (error == ENOENT)
      return Result<FileBytes>::Error(CannotRead(path, "no such file"));
    return Result<FileBytes>::Error(CannotRead(path, Describe(error)));
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    return Result<FileBytes>::Error(CannotRead(path, Describe(errno)));
  }
  if (S_ISDIR(info.st_mode)) {
    return Result<FileBytes>::Error(CannotRead(path, "it is a folder"));
  }
  // A regular file is mapped rather than read: copying it into fresh memory
  // costs a page fault per page on top of the copy, the mapping only the
  // faults, and those are taken at once by MAP_POPULATE. Should the mapping
  // fail, the file is read like any other.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                          file.get(), 0);
    if (mapped != MAP_FAILED) {
      std::shared_ptr<const void> owner(mapped, [size](const void* p) {
        ::munmap(const_cast<void*>(p), size);
      });
      return Result<FileBytes>::Ok(FileBytes(
          {static_cast<const std::uint8_t*>(mapped), size}, std::move(owner)));
    }
  }
  // Anything else (a pipe, a device) is read until it ends.
  std::size_t capacity =
      S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 65536;
  return ReadUntilEnd(
      capacity,
      [&](std::uint8_t* buffer, std::size_t room) -> Result<std::size_t> {
        ssize_t n;
        do {
          n = ::read(file.get(), buffer, room);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          return Result<std::size_t>::Error(CannotRead(path, Describe(errno)));
        }
        return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
      });
}

struct ReplacingFile::Temp {
  std::string path;  // the target
  std::string name;  // the new file beside it
  int fd = -1;
  bool committed = false;
  PendingFile* pending = nullptr;  // where a signal handler finds `name`
  ~Temp();
};

// Here rather than in ~ReplacingFile, so that a move assignment removes the
// file it replaces too.
ReplacingFile::Temp::~Temp() {
  if (!committed) {
    if (fd >= 0) ::close(fd);
    ::unlink(name.c_str());
  }
  ReleasePendingSlot(pending);
}

ReplacingFile::ReplacingFile(std::unique_ptr<Temp> temp)
    : temp_(std::move(temp)) {}
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept =
    default;

ReplacingFile::~ReplacingFile() = default;

Result<ReplacingFile> ReplacingFile::Create(const std::string& path) {
  using R = Result<ReplacingFile>;
  // A plain write would fail on a read-only or otherwise unwritable target;
  // the rename in Commit would not, so ask first.
  {
    Descriptor existing(
        ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (existing.get() < 0 && errno != ENOENT) {
      return R::Error(CannotWrite(path, Describe(errno)));
    }
  }
  auto temp = std::make_unique<Temp>();
  temp->path = path;
  temp->pending = TakePendingSlot();
  const std::string folder = FolderPartOf(path);
  int error = 0;
  TryNewFileNames(
      static_cast<std::uint32_t>(::getpid()), [&](const std::string& name) {
        temp->name = folder + name;
        Announce(temp->pending, temp->name);
        temp->fd = ::open(temp->name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        // Not ours, or not made: nothing for the handler to remove.
        if (temp->fd < 0) Withdraw(temp->pending);
        return temp->fd < 0 && error == EEXIST;
      });
  if (temp->fd < 0) {
    temp->committed = true;  // nothing to remove
    return R::Error(CannotWrite(path, Describe(error)));
  }
  return R::Ok(ReplacingFile(std::move(temp)));
}

Status ReplacingFile::Reserve(std::uint64_t size) const {
#if defined(__linux__)
  // fallocate, not posix_fallocate: where the file system has no way to
  // reserve, the latter writes zeros through the whole file instead.
  if (size > 0 && ::fallocate(temp_->fd, 0, 0, static_cast<off_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    return Status::Error(CannotWrite(temp_->path, Describe(errno)));
  }
#else
  (void)size;
#endif
  return OkStatus();
}

Status ReplacingFile::WriteAt(std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) const {
  Status written = WriteAllAt(
      offset, bytes,
      [this](std::uint64_t at,
             std::span<const std::uint8_t> rest) -> Result<std::size_t> {
        ssize_t n;
        do {
          n = ::pwrite(temp_->fd, rest.data(), rest.size(),
                       static_cast<off_t>(at));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          return Result<std::size_t>::Error(
              CannotWrite(temp_->path, Describe(errno)));
        }
        return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
      });
#if defined(__linux__)
  // The device starts on the piece now, while later pieces are still being
  // made, so the sync in Commit finds little left to wait for. Only a
  // start: a failure shows in that sync.
  // (An empty range would mean the rest of the file.)
  if (written.ok() && !bytes.empty()) {
    ::sync_file_range(temp_->fd, static_cast<off_t>(offset),
                      static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  }
#endif
  return written;
}

Status ReplacingFile::Commit() {
  // The data reaches the device before the new name does, so that after a
  // power loss the target is the old file or the new one, whole: renamed
  // unsynced, reserved blocks may be on the device as a full-size file of
  // zeros in place of the old one. A file system that cannot sync (EINVAL)
  // has nothing more to give.
  if (::fdatasync(temp_->fd) != 0 && errno != EINVAL) {
    // The destructor closes and removes the new file.
    return Status::Error(CannotWrite(temp_->path, Describe(errno)));
  }
  int fd = temp_->fd;
  temp_->fd = -1;
  if (::close(fd) != 0 ||
      ::rename(temp_->name.c_str(), temp_->path.c_str()) != 0) {
    // The destructor removes the new file.
    return Status::Error(CannotWrite(temp_->path, Describe(errno)));
  }
  // A signal from here on finds the name gone, which is harmless.
  Withdraw(temp_->pending);
  temp_->committed = true;
  // The new name on the device as well, so that a power loss after the run
  // finds the new file rather than the old. Nothing depends on it: the
  // target is whole either way, and a folder that may be written but not
  // read gets its file as before.
  const std::string folder = FolderPartOf(temp_->path);
  Descriptor folderFd(::open(folder.empty() ? "." : folder.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
  return OkStatus();
}

Status CreateFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  if (error) {
    return Status::Error(CannotCreateFolder(path, error.message()));
  }
  if (!std::filesystem::is_directory(std::filesystem::path(path), error)) {
    return Status::Error(
        CannotCreateFolder(path, "a file of that name is in the way"));
  }
  return OkStatus();
}

Result<std::string> AbsoluteFolderOf(const std::string& path) {
  std::error_code error;
  std::filesystem::path full =
      std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) {
    return Result<std::string>::Error(
        CannotFindFolderOf(path, error.message()));
  }
  // Lexical, like a full-path normalisation: "." and ".." resolve and
  // repeated separators collapse, without asking the file system.
  std::string text = full.lexically_normal().string();
  std::size_t slash = text.find_last_of('/');
  std::string folder = text.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // Returned rather than assigned: GCC 12 sees a false -Wrestrict in
  // `folder = "/"` here.
  if (folder.empty()) return Result<std::string>::Ok("/");
  return Result<std::string>::Ok(folder);
}

}  // namespace Velmora_Tandrell_Bin_Converter
