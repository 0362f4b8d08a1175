// The part of the file layer that is the same on every platform; the rest
// is in files_posix.cc and files_windows.cc.
#include "converter/files.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "converter/files_internal.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// ".converter-", 16 hex digits of the process id and `serial`, ".tmp".
std::string NewFileName(std::uint32_t processId, std::uint32_t serial) {
  const std::uint64_t id = std::uint64_t{processId} << 32 | serial;
  std::string name = ".converter-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += "0123456789abcdef"[(id >> shift) & 0xF];
  }
  name += ".tmp";
  return name;
}

}  // namespace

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

std::string CannotFindFolderOf(const std::string& path,
                               const std::string& why) {
  return "Cannot find the folder of \"" + path + "\": " + why + ".";
}

Result<FileBytes> ReadUntilEnd(std::size_t expectedSize,
                               const ReadSome& readSome) {
  // One byte of room more than expected, so that a file of the expected
  // size ends with a read of 0 rather than with a bigger buffer.
  std::size_t capacity = expectedSize;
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
    Result<std::size_t> read = readSome(data.get() + size, capacity + 1 - size);
    if (!read.ok()) return Result<FileBytes>::Error(read.error());
    if (read.value() == 0) break;
    size += read.value();
  }
  return Result<FileBytes>::Ok(FileBytes(std::move(data), size));
}

Status WriteAllAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                  const WriteSome& writeSome) {
  while (!bytes.empty()) {
    Result<std::size_t> written = writeSome(offset, bytes);
    if (!written.ok()) return Status::Error(written.error());
    offset += written.value();
    bytes = bytes.subspan(written.value());
  }
  return OkStatus();
}

void TryNewFileNames(
    std::uint32_t processId,
    const std::function<bool(const std::string& name)>& tryName) {
  // Shared by all threads, so no two of them try the same name.
  static std::atomic<std::uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!tryName(NewFileName(processId, counter.fetch_add(1)))) return;
  }
}

std::string SubfolderPath(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
  if (TakenAsIs(folder)) {
    const std::string separator = folder.ends_with('\\') ? "" : "\\";
    return folder + separator + name + "\\";
  }
#endif
  // A root's own separator stays doubled, as the path shown always was.
  return folder + "/" + name + "/";
}

Status WriteFileInPieces(
    const std::string& path, std::uint64_t size,
    const std::function<Status(const PieceSink& sink)>& write) {
  Result<ReplacingFile> out = ReplacingFile::Create(path);
  if (!out.ok()) return Status::Error(out.error());
  const ReplacingFile& file = out.value();
  Status reserved = file.Reserve(size);
  if (!reserved.ok()) return reserved;
  std::mutex writing;
  Status written =
      write([&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(writing);
        return file.WriteAt(offset, bytes);
      });
  if (!written.ok()) return written;  // the new file goes with `out`
  return out.value().Commit();
}

}  // namespace Velmora_Tandrell_Bin_Converter
