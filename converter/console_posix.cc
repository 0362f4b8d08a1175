#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "converter/console.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

// write(2) straight to the descriptor: no stdio buffer can hold a line back
// when the process ends right after it.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // no usable stdout: the line is lost, the run goes on
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteLine(std::string_view utf8) {
  std::string line;
  line.reserve(utf8.size() + 1);
  line.append(utf8);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  WriteAll(STDOUT_FILENO, line.data(), line.size());
}

void SetColour(int colour) {
  if (!::isatty(STDOUT_FILENO)) return;
  // White ends a coloured line: back to the terminal's own text colour
  // (39), not bright white, which is unreadable on a light background and
  // would stay in the user's shell after the program ends.
  int code = 39;
  if (colour != kColourWhite) {
    // Bright colours 8..14 map to ANSI 90..96; the palette's bit order
    // (blue, green, red) is the reverse of ANSI's (red, green, blue).
    int ansi = ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
    code = ((colour & 8) ? 90 : 30) + ansi;
  }
  std::string seq = "\x1b[" + std::to_string(code) + "m";
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  WriteAll(STDOUT_FILENO, seq.data(), seq.size());
}

void ReadLine() {
  // Byte by byte, so nothing past the line is consumed from a shared stdin.
  // Its own lock: other threads may still print while this one waits.
  static std::mutex inputMutex;
  std::lock_guard<std::mutex> lock(inputMutex);
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace Velmora_Tandrell_Bin_Converter
