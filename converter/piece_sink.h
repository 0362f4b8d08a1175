// Where an output made in pieces goes: each piece is its bytes and their
// offset in the whole. Pieces may come from several threads at once, each
// with a range of its own, in any order.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_PIECE_SINK_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_PIECE_SINK_H_

#include <cstdint>
#include <functional>
#include <span>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

using PieceSink = std::function<Status(std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes)>;

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_PIECE_SINK_H_
