#include "converter/console.h"
#include "converter/program.h"

namespace Velmora_Tandrell_Bin_Converter {

// Not built yet: the ".csv" reader lands in its own change.
void WriteBinFile(const std::string& path) {
  WriteLine("Converting to bin...");
  ErrorExit("Converting \"" + path + "\" to bin is not built yet.");
}

}  // namespace Velmora_Tandrell_Bin_Converter
