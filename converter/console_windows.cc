#include <windows.h>

#include <climits>
#include <mutex>
#include <string>

#include "converter/console.h"
#include "converter/utf8_windows.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

// A handle that is a real console, not a redirected file or pipe.
bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode) != 0;
}

// Each write goes straight to the handle: nothing waits in a buffer when the
// process ends right after a line. A failing handle loses the line; the run
// goes on.
void WriteConsoleAll(HANDLE handle, const wchar_t* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < 16384 ? size : 16384);
    DWORD written = 0;
    if (!::WriteConsoleW(handle, data, chunk, &written, nullptr) ||
        written == 0) {
      return;
    }
    data += written;
    size -= written;
  }
}

void WriteFileAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      return;
    }
    data += written;
    size -= written;
  }
}

}  // namespace

void WriteLine(std::string_view utf8) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  if (IsConsole(out)) {
    // The console shows UTF-16 whatever its code page, so every script
    // appears as it is.
    std::wstring line = Widen(utf8);
    line.append(L"\r\n");
    WriteConsoleAll(out, line.data(), line.size());
  } else {
    std::string line;
    line.reserve(utf8.size() + 2);
    line.append(utf8);
    line.append("\r\n");
    WriteFileAll(out, line.data(), line.size());
  }
}

void SetColour(int colour) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Fails when the output is not a console: then there is nothing to colour.
  if (!::GetConsoleScreenBufferInfo(out, &info)) return;
  // Only the text colour changes; background and the other bits stay.
  WORD attributes = static_cast<WORD>((info.wAttributes & ~WORD{0x0F}) |
                                      (static_cast<WORD>(colour) & 0x0F));
  ::SetConsoleTextAttribute(out, attributes);
}

void ReadLine() {
  // Its own lock: other threads may still print while this one waits.
  static std::mutex inputMutex;
  std::lock_guard<std::mutex> lock(inputMutex);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  if (IsConsole(in)) {
    // Line input mode: the read returns once Enter is pressed; a long line
    // comes in pieces, so read until its line feed. Ctrl+Z ends the input.
    wchar_t buffer[256];
    for (;;) {
      DWORD read = 0;
      if (!::ReadConsoleW(in, buffer, 256, &read, nullptr) || read == 0) {
        return;
      }
      for (DWORD i = 0; i < read; ++i) {
        if (buffer[i] == L'\n' || buffer[i] == 0x1A) return;
      }
    }
  }
  // A file or pipe: byte by byte, so nothing past the line is consumed.
  for (;;) {
    char c;
    DWORD read = 0;
    if (!::ReadFile(in, &c, 1, &read, nullptr) || read == 0 || c == '\n') {
      return;
    }
  }
}

}  // namespace Velmora_Tandrell_Bin_Converter
