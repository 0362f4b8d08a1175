// The ".csv" to ".bin" direction, as the user runs it.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_

#include <string>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Converts the ".csv" at `path` into TagName + ".bin" in the folder "out"
// beside it, printing the progress lines. On an error no ".bin" is written,
// an existing one stays as it was, and the error says what failed.
Status WriteBinFile(const std::string& path);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_
