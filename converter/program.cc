#include "converter/program.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "converter/bin_to_csv.h"
#include "converter/console.h"
#include "converter/csv_to_bin.h"
#include "converter/exit_code.h"

namespace Velmora_Tandrell_Bin_Converter {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

void Main(std::span<const std::string> args) {
  if (args.size() != 1) {
    ErrorExit(
        "Only one parameter is allowed. Please drag n drop your csv or bin "
        "file to start the conversation.");
  }
  const std::string& path = args[0];
  Status converted = OkStatus();
  if (EndsWith(path, ".bin")) {
    converted = ReadBinFile(path);
  } else if (EndsWith(path, ".csv")) {
    converted = WriteBinFile(path);
  }
  if (!converted.ok()) ErrorExit(converted.error());
}

int RunMain(std::span<const std::string> args) {
  // By the time a handler runs, unwinding has released what the conversion
  // held and removed any output file it had begun.
  try {
    Main(args);
  } catch (const std::bad_alloc&) {
    ErrorExit("There is not enough memory to convert this file.");
  } catch (const std::exception& error) {
    ErrorExit(std::string("The conversion failed: ") + error.what() + ".");
  } catch (...) {
    ErrorExit("The conversion failed.");
  }
  return 0;
}

void Exit() {
  WriteLine("");
  WriteLine("Press Enter to exit.");
  ReadLine();
  // Exit may run on a worker thread while others are still busy: _Exit ends
  // the whole process at once, without running destructors of statics that
  // those threads may be using. Every line is already out (WriteLine does
  // not buffer), so nothing is lost.
  std::_Exit(kErrorExitCode);
}

void ErrorExit(std::string_view message) {
  SetColour(kColourRed);
  WriteLine(message);
  SetColour(kColourWhite);
  Exit();
}

}  // namespace Velmora_Tandrell_Bin_Converter
