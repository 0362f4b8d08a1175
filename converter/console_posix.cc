#include <sys/uio.h>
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

// Straight to the descriptor: no stdio buffer can hold a line back when the
// process ends right after it. Nothing is allocated, so a run that has just
// run out of memory can still say so.
void WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // no usable stdout: the line is lost, the run goes on
    }
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= written;
    }
  }
}

void WriteAll(int fd, std::string_view text) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  WriteAll(fd, &part, 1);
}

}  // namespace

void WriteLine(std::string_view utf8) {
  char newline = '\n';
  iovec parts[] = {{const_cast<char*>(utf8.data()), utf8.size()},
                   {&newline, 1}};
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  WriteAll(STDOUT_FILENO, parts, 2);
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
  WriteAll(STDOUT_FILENO, seq);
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
