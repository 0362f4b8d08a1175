// What both forms of a localisation file carry, as the two directions hand
// it on: the language's values and names, and the texts on their way into a
// ".bin". Neither a ".bin" nor a ".csv" detail: the readers fill these, the
// writers take them.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_LOCALIZATION_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_LOCALIZATION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Velmora_Tandrell_Bin_Converter {

// The language of a file: the five header lines of a ".csv", the Tag and
// Unk fields and the three name slots of a ".bin".
struct LanguageValues {
  std::uint32_t LanguageId = 0;    // Tag; the csv writes it signed
  std::uint32_t LanguageCode = 0;  // Unk; the csv writes it unsigned
  // Well-formed UTF-16: lone surrogates already U+FFFD.
  std::u16string TagName;
  std::u16string ShortName;
  std::u16string LongName;
};

// One text on its way into a ".bin", still where the ".csv" holds it.
struct TextEntry {
  std::uint32_t id = 0;   // the number's 32-bit pattern
  std::string_view text;  // well-formed UTF-8
  // When the line's last character lay outside the basic plane, dropping its
  // last code unit left a lone high surrogate behind, which goes into the
  // image as one U+FFFD after `text`.
  bool loneHighSurrogate = false;
  std::size_t units = 0;  // UTF-16 code units, that U+FFFD included
};

// The texts of a ".csv" in line order, in chunks as they were read.
struct TextEntryChunk {
  std::vector<TextEntry> entries;
  // Lines that were not well-formed UTF-8, mended: texts in `entries` may
  // view them. On the heap, so the views stay valid when the chunk moves.
  std::vector<std::unique_ptr<std::string>> mendedLines;
};
using TextEntryChunks = std::vector<TextEntryChunk>;

// Whether TagName `name` can name an output file in the folder it is meant
// for: it may hold no folder separator (\ or /) and no drive prefix (:).
// Empty passes.
inline bool IsPlainFileName(std::u16string_view name) {
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_LOCALIZATION_H_
