#include <string>
#include <vector>

#include "converter/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return Velmora_Tandrell_Bin_Converter::RunMain(args);
}
