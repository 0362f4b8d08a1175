// What the platform twins of the file layer share: its messages and the
// loops around the platform's calls. Only files*.cc include this.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_FILES_INTERNAL_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_FILES_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "converter/files.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The file layer's errors, worded alike on every platform; `why` comes
// without a full stop.
std::string CannotRead(const std::string& path, const std::string& why);
std::string CannotWrite(const std::string& path, const std::string& why);
std::string CannotCreateFolder(const std::string& path, const std::string& why);
std::string CannotFindFolderOf(const std::string& path, const std::string& why);

// One read of the platform into `buffer`, at most `room` bytes: how many it
// read, 0 at the end, or the whole error message.
using ReadSome =
    std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t room)>;

// Reads with `readSome` until it reports the end. `expectedSize` is what the
// file is thought to hold; the buffer grows past it when more comes.
Result<FileBytes> ReadUntilEnd(std::size_t expectedSize,
                               const ReadSome& readSome);

// One positioned write of the platform: writes a leading part of `bytes` at
// `offset` and tells how many bytes that was, or the whole error message.
using WriteSome = std::function<Result<std::size_t>(
    std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

// Writes all of `bytes` at `offset` with `writeSome`.
Status WriteAllAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                  const WriteSome& writeSome);

// Hands `tryName` one name after another for a new file of the process
// `processId`, until it returns false. `tryName` makes the file under that
// name and returns true only when the name is taken already (as by a file
// that an earlier process of the same id left behind), so the next is tried;
// after 100 names it gives up. The names are all of one length, so a name
// fits wherever the target's name fits, however long that is.
void TryNewFileNames(
    std::uint32_t processId,
    const std::function<bool(const std::string& name)>& tryName);

#if defined(_WIN32)
// Whether the system takes `path` as it is: "\\?\..." and "\??\..." reach
// the file system unchanged, with no "." or ".." resolved and "\" the only
// separator ("/" is part of a name).
bool TakenAsIs(std::string_view path);
bool TakenAsIs(std::wstring_view path);

// `path` made full and in extended-length form ("\\?\D:\...",
// "\\?\UNC\server\share\..."), which the system takes past MAX_PATH; a
// path already in "\\?\", "\??\" or "\\.\" form comes back as it is. Empty on
// failure, with the error in GetLastError().
std::wstring ExtendedLengthPath(const std::wstring& path);
#endif

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_FILES_INTERNAL_H_
