// The converter's edge: the entry point, which hands the path to its
// conversion, and the one way a run ends on an error.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_PROGRAM_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_PROGRAM_H_

#include <span>
#include <string>
#include <string_view>

#include "converter/exit_code.h"

namespace Velmora_Tandrell_Bin_Converter {

// The command-line arguments, without the program's own name. Returns when
// the run succeeded or the path has neither suffix; every error a
// conversion returns ends the process here, by the error exit.
void Main(std::span<const std::string> args);

// What the process's start calls: Main, with an exception from any thread
// of the conversion (running out of memory above all) reported by the error
// exit like any other failure rather than ending the process in an abort.
// Returns the exit code of a run that returns.
int RunMain(std::span<const std::string> args);

// Prints the empty line and the prompt, waits for one line of input and
// ends the process with kErrorExitCode. Safe on any thread.
[[noreturn]] void Exit();

// The error exit: `message` in red, then white, then Exit().
[[noreturn]] void ErrorExit(std::string_view message);

// Exact, case-sensitive test of the path's last characters.
bool EndsWith(std::string_view text, std::string_view suffix);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_PROGRAM_H_
