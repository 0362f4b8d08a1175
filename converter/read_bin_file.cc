#include "converter/console.h"
#include "converter/program.h"

namespace Velmora_Tandrell_Bin_Converter {

// Not built yet: the ".bin" reader lands in its own change.
void ReadBinFile(const std::string& path) {
  WriteLine("Converting to csv...");
  ErrorExit("Converting \"" + path + "\" to csv is not built yet.");
}

}  // namespace Velmora_Tandrell_Bin_Converter
