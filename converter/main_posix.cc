#include <signal.h>

#include <string>
#include <vector>

#include "converter/program.h"

int main(int argc, char** argv) {
  // A reader that goes away (`converter x.csv | head -n 1`) costs the lines
  // it would have read, not the conversion: writes to it fail, and the
  // console ignores that.
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (`ulimit -f`) the write fails instead, and the
  // run ends by the error exit with its new file removed, rather than by the
  // signal with the file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return Velmora_Tandrell_Bin_Converter::RunMain(args);
}
