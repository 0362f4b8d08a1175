// Builds the bytes of a ".bin" from the header values and the texts, laid
// out as bin_layout.h says: header, name slots, entry index, name store, all
// in one buffer of the exact final size.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_

#include <span>

#include "converter/bin_layout.h"
#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The image of `header` and `entries`, the entries in the given order both in
// the index and in the name store. Texts are transcoded on `threads` threads
// (0: every core). The only error is an image of 2^31 bytes or more, which
// the 32-bit text offsets of the layout cannot address.
// REQUIRES: the names fit their slots (5, 2 and 1..15 code units); the ids
// are distinct; every text is well-formed UTF-8 without U+0000.
Result<Bytes> BuildImage(const CsvHeader& header,
                         std::span<const TextEntry> entries,
                         unsigned threads = 0);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_
