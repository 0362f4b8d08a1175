// Little-endian integers in bytes, whatever the host's byte order: built
// with shifts, never by a cast of memory.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_

#include <cstdint>

namespace Velmora_Tandrell_Bin_Converter {

// REQUIRES: p points at 2, 4 or 8 readable bytes.
inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Load64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Load32(p)) |
         (static_cast<std::uint64_t>(Load32(p + 4)) << 32);
}
// REQUIRES: p points at 2, 4 or 8 writable bytes.
inline void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_
