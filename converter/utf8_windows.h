// UTF-8 <-> UTF-16 for the Windows side of the platform layer: the
// converter's text and paths are UTF-8, the system's are UTF-16, so every
// script reaches the console and the file system intact. Malformed input
// turns into U+FFFD rather than failing.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_UTF8_WINDOWS_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_UTF8_WINDOWS_H_

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace Velmora_Tandrell_Bin_Converter {

inline std::wstring Widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int size = static_cast<int>(utf8.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  int size = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0,
                                     nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length,
                        nullptr, nullptr);
  return utf8;
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_UTF8_WINDOWS_H_
