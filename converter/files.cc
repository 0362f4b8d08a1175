// What the file layer builds the same way on every platform.
#include "converter/files.h"

namespace Velmora_Tandrell_Bin_Converter {

Status WriteFileReplacing(const std::string& path,
                          std::span<const std::uint8_t> bytes) {
  Result<ReplacingFile> file = ReplacingFile::Create(path);
  if (!file.ok()) return Status::Error(file.error());
  Status written = file.value().WriteAt(0, bytes);
  if (!written.ok()) return written;
  return file.value().Commit();
}

}  // namespace Velmora_Tandrell_Bin_Converter
