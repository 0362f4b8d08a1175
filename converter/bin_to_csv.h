// The ".bin" to ".csv" direction, as the user runs it.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_BIN_TO_CSV_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_BIN_TO_CSV_H_

#include <string>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Converts the ".bin" at `path` into TagName + ".csv" in the current folder,
// printing the progress lines. On an error nothing is written, an existing
// csv stays as it was, and the error says what failed, naming the file.
Status ReadBinFile(const std::string& path);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_BIN_TO_CSV_H_
