// Builds the bytes of a ".bin" from the language's values and the texts,
// laid out as bin_layout.h says: header, name slots, entry index, name
// store.
//
// Every byte, gaps included, is written exactly once, and the texts are
// built by all cores at once. The image goes out in pieces, so the converter
// never holds it whole.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "converter/localization.h"
#include "converter/piece_sink.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Where everything goes, worked out before a byte is written. The entries
// come in chunks, as they were read; each chunk's records and texts are
// built and written as one piece each.
struct ImageLayout {
  std::uint64_t size = 0;  // a multiple of 16
  std::uint64_t nameStorePtr = 0;
  std::uint64_t nameStoreLength = 0;
  std::size_t entryCount = 0;
  // Per chunk: the number of entries before it, and the store offset, in
  // code units, where its texts begin; one more of each, for the end.
  // Within a chunk each non-empty text follows the one before it.
  std::vector<std::size_t> firstEntries;
  std::vector<std::uint32_t> starts;
};

// The layout of `chunks`. The only error is an image of 2^31 bytes or more,
// which the 32-bit text offsets cannot address.
Result<ImageLayout> PlanImage(const TextEntryChunks& chunks);

// Builds the image on `threads` threads (0: every core), the entries in the
// given order both in the index and in the store, and hands it to `sink` in
// pieces that together cover it once: the head, the index and the texts of
// each chunk, the zero bytes between and after them. Each worker builds its
// pieces in a buffer of its own, reused, so no buffer the size of the image
// is made. Stops at the first failure of `sink` and returns it.
// REQUIRES: `layout` is PlanImage(chunks)'s; the names fit their slots (5,
// 2 and 1..15 code units); the ids are distinct; every text is well-formed
// UTF-8 without U+0000 and `units` long.
Status WriteImagePieces(const LanguageValues& language,
                        const TextEntryChunks& chunks,
                        const ImageLayout& layout, const PieceSink& sink,
                        unsigned threads = 0);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_IMAGE_BUILDER_H_
