#include <windows.h>

#include <climits>
#include <cwchar>
#include <string>
#include <vector>

#include "converter/program.h"

namespace {

// The arguments arrive as UTF-16, so a path in any script survives; the
// converter works on UTF-8.
std::string Narrow(const wchar_t* wide) {
  std::size_t size = std::wcslen(wide);
  if (size == 0 || size > INT_MAX) return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size),
                                     nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(),
                        length, nullptr, nullptr);
  return utf8;
}

}  // namespace

// Linked with -municode: the C runtime splits the wide command line.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return Velmora_Tandrell_Bin_Converter::RunMain(args);
}
