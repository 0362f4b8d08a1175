// The exit code of a failed run: below both the program, which ends a run
// on an error, and the file layer, which ends a run stopped from outside.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_EXIT_CODE_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_EXIT_CODE_H_

namespace Velmora_Tandrell_Bin_Converter {

// Every error the converter reports ends the process with this code, so
// scripts can tell failure from success (0).
inline constexpr int kErrorExitCode = 1;

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_EXIT_CODE_H_
