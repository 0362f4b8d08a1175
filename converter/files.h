// Files and folders, as the converter uses them. Paths are UTF-8 text.
// Each platform has its own .cc file; files.cc holds what they share.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "converter/piece_sink.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The whole content of a file, read in one go.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size)
      : bytes_(data.get(), size), owner_(std::move(data)) {}
  // Bytes that stay valid as long as `owner` lives, such as a mapping of the
  // file that is unmapped when the owner is released.
  FileBytes(std::span<const std::uint8_t> bytes,
            std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
};

// Reads the regular file at `path` whole, into memory of its own: what
// happens to the file afterwards doesn't reach the bytes. The error names
// the file and says why (missing, a folder, no permission, changed while it
// was read, ...).
Result<FileBytes> ReadWholeFile(const std::string& path);

// A file that replaces the one at `path` only when committed. It is written
// as a new file in the same folder, under a short name of fixed length (so a
// target named as long as the file system allows still gets one), which
// Commit() renames over the target; until then an existing target is
// untouched, and a ReplacingFile destroyed without a successful Commit()
// removes its file, so a run that fails half way leaves nothing behind. So
// does a run ended from outside part way: on POSIX by SIGTERM, SIGINT,
// SIGHUP or SIGQUIT (where they have their default action), after which the
// process ends as the signal would have ended it; on Windows by Ctrl+C,
// Ctrl+Break, the console closing, logoff or shutdown, after which it ends
// with exit code 1. Errors name `path` and say why.
//
// A target that is a symbolic link is written through: the file at the
// end of the link is the one replaced, and the link stays. The new file
// takes on what the replaced one had: on POSIX its permissions, and its
// owner and group where the process may give them; on Windows its hidden
// and system attributes (archive it gets, as by any write).
class ReplacingFile {
 public:
  // Fails when the target exists but may not be written or is no regular
  // file, when it is a link that may not be followed, or when no new file
  // can be made beside it.
  static Result<ReplacingFile> Create(const std::string& path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ~ReplacingFile();

  // Sets aside room for `size` bytes, where the file system can, so that a
  // full disk shows before anything is written and the blocks need not be
  // found one write at a time. Where it can't, nothing happens.
  // REQUIRES: nothing written yet.
  Status Reserve(std::uint64_t size) const;

  // Writes `bytes` at byte `offset` of the new file. Several threads may
  // write at once, each its own range; a gap reads as zero bytes.
  // REQUIRES: not committed.
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) const;

  // Gets the new file's data to the device, closes it and puts it in the
  // target's place: after a power loss the target is the old file or the
  // new one, whole.
  // REQUIRES: called once, after every WriteAt has returned.
  Status Commit();

 private:
  struct Temp;  // the platform's handle and the new file's name
  explicit ReplacingFile(std::unique_ptr<Temp> temp);
  std::unique_ptr<Temp> temp_;
};

// Writes the file at `path`, `size` bytes long, in pieces through a
// ReplacingFile: `write` is handed a sink for them (several threads may call
// it at once; their writes go to the file one at a time, which costs less
// than the file system's own contention), and the new file is committed only
// when `write` returns ok. Otherwise that error comes
// back, the target stays as it was and the new file is removed. When no
// ReplacingFile can be made, `write` is not called and its error comes back
// as it is.
Status WriteFileInPieces(
    const std::string& path, std::uint64_t size,
    const std::function<Status(const PieceSink& sink)>& write);

// Creates the folder `path` and any missing parents; an existing folder is
// fine.
Status CreateFolders(const std::string& path);

// The folder of `path`, made absolute against the current folder and
// normalised as the platform normalises full paths; no separator at its end
// unless it is a root folder.
Result<std::string> AbsoluteFolderOf(const std::string& path);

// The folder `name` in `folder` (as AbsoluteFolderOf gives it), ending in a
// separator so that a file's name can follow: "/", which every platform
// takes, as in "D:\loc/out/" or "D:\/out/". After Windows' "\\?\" or
// "\??\", where the system takes the path as it is, "/" would be part of a
// name and a doubled separator an empty name: there it is "\", as in
// "\\?\D:\loc\out\" or "\\?\D:\out\".
std::string SubfolderPath(const std::string& folder, const std::string& name);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_
