#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "converter/files.h"
#include "converter/files_internal.h"
#include "converter/parallel.h"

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

// The signals that end a run from outside: kill, Ctrl+C, a closed terminal,
// Ctrl+\.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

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

// Where `path` leads once every link on its last part is followed: the file
// to replace, which may not exist yet. The folders on the way are the
// system's to follow, and it checks them; the last part is followed here,
// so the same check is made here: in a folder that is sticky and that
// others may write (such as /tmp), a link is followed only when it belongs
// to this user or to the folder's owner. Anyone else's link there may point
// at a file of this user's that its maker wants overwritten.
Result<std::string> FollowLinks(const std::string& path) {
  using R = Result<std::string>;
  // The system's own limit on links in one path.
  constexpr int kMostLinks = 40;
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat link;
    if (::lstat(at.c_str(), &link) != 0) {
      if (errno == ENOENT) return R::Ok(at);  // made anew
      return R::Error(CannotWrite(path, Describe(errno)));
    }
    if (!S_ISLNK(link.st_mode)) return R::Ok(at);
    if (links == kMostLinks) {
      return R::Error(CannotWrite(path, Describe(ELOOP)));
    }
    const std::string folder = FolderPartOf(at);
    struct stat shared;
    if (::stat(folder.empty() ? "." : folder.c_str(), &shared) != 0) {
      return R::Error(CannotWrite(path, Describe(errno)));
    }
    if ((shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0 &&
        link.st_uid != ::geteuid() && link.st_uid != shared.st_uid) {
      return R::Error(CannotWrite(
          path, "it is a link that another user made in a shared folder"));
    }
    std::string leadsTo(static_cast<std::size_t>(link.st_size) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), leadsTo.data(), leadsTo.size());
      if (n < 0) return R::Error(CannotWrite(path, Describe(errno)));
      // Filled to the brim: the link may have grown since lstat.
      if (static_cast<std::size_t>(n) < leadsTo.size()) {
        leadsTo.resize(static_cast<std::size_t>(n));
        break;
      }
      leadsTo.resize(leadsTo.size() * 2);
    }
    at = leadsTo.front() == '/' ? leadsTo : folder + leadsTo;
  }
}

// Gives the new file `fd` the owner, group and permissions of the file it
// replaces, as far as this process may: the owner first, since a change of
// owner clears the set-id bits. An owner or group that can't be kept is no
// error (only root may give a file away); the set-id bit that went with it
// is dropped, and a group that isn't kept gets no more than others have.
// The why of a failure comes back, without the path.
Status TakeOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  struct stat now;
  if (::fstat(fd, &now) != 0) return Status::Error(Describe(errno));
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != old.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    mode |= static_cast<mode_t>((old.st_mode & S_IRWXO) << 3);
  }
  // A file system without permissions (EPERM, EOPNOTSUPP) keeps its own.
  if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) {
    return Status::Error(Describe(errno));
  }
  return OkStatus();
}

// Memory for `size` bytes that stays put until the owner goes. Huge pages
// where the system gives them: hundreds of MiB faulted in and used a small
// page at a time cost more than the read itself, several times more on a
// virtual machine.
std::shared_ptr<std::uint8_t> NewReadBuffer(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t reserved = size + kHugePage;
  void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = (reinterpret_cast<std::uintptr_t>(mapped) + kHugePage -
                      1) & ~(kHugePage - 1);
  auto* bytes = reinterpret_cast<std::uint8_t*>(start);
#if defined(MADV_HUGEPAGE)
  ::madvise(bytes, size, MADV_HUGEPAGE);  // only advice
#endif
  return std::shared_ptr<std::uint8_t>(
      bytes, [mapped, reserved](std::uint8_t*) { ::munmap(mapped, reserved); });
}

// Reads the regular file `fd`, `info.st_size` bytes, into memory of its
// own, on all cores. Not mapped: a mapping faults (SIGBUS) when the file is
// cut short while it is in use, as an editor saving in place does, and
// shows the new bytes when it is rewritten; read, it stays as it was read.
// A file that changes while it is read is an error rather than a mix.
Result<FileBytes> ReadRegularFile(const std::string& path, int fd,
                                  const struct stat& info) {
  using R = Result<FileBytes>;
  const auto size = static_cast<std::size_t>(info.st_size);
  std::shared_ptr<std::uint8_t> buffer = NewReadBuffer(size);
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::string changed = CannotRead(path, "it changed while it was read");
  Status read = ParallelForUntilError(
      (size - 1) / kPiece + 1, 1, 0,
      [&](unsigned, std::size_t begin, std::size_t) -> Status {
        std::size_t at = begin * kPiece;
        const std::size_t end = std::min(size, at + kPiece);
        while (at < end) {
          const ssize_t n = ::pread(fd, buffer.get() + at, end - at,
                                    static_cast<off_t>(at));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Status::Error(CannotRead(path, Describe(errno)));
          if (n == 0) return Status::Error(changed);  // cut short
          at += static_cast<std::size_t>(n);
        }
        return OkStatus();
      });
  if (!read.ok()) return R::Error(read.error());
  struct stat after;
  if (::fstat(fd, &after) != 0) {
    return R::Error(CannotRead(path, Describe(errno)));
  }
  if (after.st_size != info.st_size ||
      after.st_mtim.tv_sec != info.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != info.st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != info.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != info.st_ctim.tv_nsec) {
    return R::Error(changed);
  }
  std::span<const std::uint8_t> bytes(buffer.get(), size);
  return R::Ok(FileBytes(bytes, std::move(buffer)));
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
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    return ReadRegularFile(path, file.get(), info);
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
  std::string path;    // the target as given, for messages
  std::string target;  // the file it names, links followed
  std::string name;    // the new file beside that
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
  // A link is written through, as a plain write would: the new file goes
  // beside the file the link names and replaces that file, so the link
  // stays.
  Result<std::string> followed = FollowLinks(path);
  if (!followed.ok()) return R::Error(followed.error());
  const std::string& target = followed.value();
  // A plain write would fail on a read-only or otherwise unwritable target;
  // the rename in Commit would not, so ask first.
  struct stat old{};
  bool replacing = false;
  {
    Descriptor existing(::open(target.c_str(),
                               O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (existing.get() < 0 && errno != ENOENT) {
      return R::Error(CannotWrite(path, Describe(errno)));
    }
    if (existing.get() >= 0) {
      if (::fstat(existing.get(), &old) != 0) {
        return R::Error(CannotWrite(path, Describe(errno)));
      }
      // A device or a pipe would be replaced by a plain file, not written.
      if (!S_ISREG(old.st_mode)) {
        return R::Error(CannotWrite(path, "it is not a regular file"));
      }
      replacing = true;
    }
  }
  auto temp = std::make_unique<Temp>();
  temp->path = path;
  temp->target = target;
  temp->pending = TakePendingSlot();
  const std::string folder = FolderPartOf(target);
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
  // Set before anything is written, so that the texts of a private file are
  // never readable by others, not even in the new file.
  if (replacing) {
    Status kept = TakeOwnerAndMode(temp->fd, old);
    if (!kept.ok()) return R::Error(CannotWrite(path, kept.error()));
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
      ::rename(temp_->name.c_str(), temp_->target.c_str()) != 0) {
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
  const std::string folder = FolderPartOf(temp_->target);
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
