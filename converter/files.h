// Files and folders, as the converter uses them. Paths are UTF-8 text.
// Each platform has its own .cc file.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The whole content of a file, read in one go.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Reads the regular file at `path` whole. The error names the file and
// says why (missing, a folder, no permission, ...).
Result<FileBytes> ReadWholeFile(const std::string& path);

// Replaces the file at `path` with `bytes`: they go to a new file in the same
// folder that is then renamed over the target, so a failure leaves neither a
// partial file nor a damaged old one. An existing target that the user may
// not write is left alone and reported.
Status WriteFileReplacing(const std::string& path,
                          std::span<const std::uint8_t> bytes);

// Creates the folder `path` and any missing parents; an existing folder is
// fine.
Status CreateFolders(const std::string& path);

// The folder of `path`, made absolute against the current folder and
// normalised as the platform normalises full paths; no separator at its end
// unless it is a root folder.
Result<std::string> AbsoluteFolderOf(const std::string& path);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_FILES_H_
