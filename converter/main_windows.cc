#include <windows.h>

#include <climits>
#include <cwchar>
#include <string>
#include <vector>

#include "converter/program.h"
#include "converter/utf8_windows.h"

// Linked with -municode: the C runtime splits the wide command line, so a
// path in any script survives.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(Velmora_Tandrell_Bin_Converter::Narrow(argv[i]));
  return Velmora_Tandrell_Bin_Converter::RunMain(args);
}
