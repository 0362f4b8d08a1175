// Little-endian integers in bytes, whatever the host's byte order, and never
// by a cast of memory: on a little-endian host the bytes are copied as they
// are (one load or store), on any other they are put together by shifts.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace Velmora_Tandrell_Bin_Converter {

template <class Unsigned>
Unsigned LoadLittleEndian(const std::uint8_t* p) {
  Unsigned value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i) {
      value |= static_cast<Unsigned>(Unsigned{p[i]} << (8 * i));
    }
  }
  return value;
}

template <class Unsigned>
void StoreLittleEndian(std::uint8_t* p, Unsigned value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i) {
      p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
}

// REQUIRES: p points at 2, 4 or 8 readable bytes.
inline std::uint16_t Load16(const std::uint8_t* p) {
  return LoadLittleEndian<std::uint16_t>(p);
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return LoadLittleEndian<std::uint32_t>(p);
}
inline std::uint64_t Load64(const std::uint8_t* p) {
  return LoadLittleEndian<std::uint64_t>(p);
}
// REQUIRES: p points at 2, 4 or 8 writable bytes.
inline void Store16(std::uint8_t* p, std::uint16_t v) {
  StoreLittleEndian(p, v);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  StoreLittleEndian(p, v);
}
inline void Store64(std::uint8_t* p, std::uint64_t v) {
  StoreLittleEndian(p, v);
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_LITTLE_ENDIAN_H_
