// Expectations for the tests and the fuzz targets, worked out the plain way:
// serial loops that follow the layout in bin_layout.h and the csv in
// csv_layout.h, byte by byte and unit by unit. Slow, and meant to be
// obviously right.
//
// Of the converter they share only the record types of localization.h
// (LanguageValues, TextEntry) and Result/Status; every rule, offset, number
// and message is written out here again, so that a fault in the converter's
// decoders, parsers, encoders or builders shows as a difference.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_TESTING_REFERENCE_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_TESTING_REFERENCE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/localization.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

struct BinText {
  std::uint32_t id = 0;
  std::u16string text;
  bool operator==(const BinText&) const = default;
};

// What a .bin holds, as plain values.
struct BinContent {
  std::uint32_t languageId = 0;    // Tag
  std::uint32_t languageCode = 0;  // Unk
  std::u16string tagName;
  std::u16string shortName;
  std::u16string longName;
  std::vector<BinText> entries;  // index order
  bool operator==(const BinContent&) const = default;
};

// Reads `bin`, or says why it can't, in the words of the converter's reader.
// Names and texts come as the reader gives them: a surrogate outside a pair
// becomes U+FFFD.
Result<BinContent> ReferenceDecode(std::span<const std::uint8_t> bin);

// The csv of `bin`, or the error the converter reports for it: a file that
// can't be read, then a name, then the first text (in index order) that
// would not come back from the csv unchanged.
Result<std::string> ReferenceCsv(std::span<const std::uint8_t> bin);

// The .bin that the converter writes for `content`, every unit as it is;
// fails as the converter does for 2 GiB or more.
// REQUIRES: the names fit their slots (7, 7 and 15 units); no text holds
// U+0000.
Result<std::vector<std::uint8_t>> ReferenceImage(const BinContent& content);

// What the csv side hands to the image builder, as plain values: each text
// in UTF-16, with the U+FFFD of a lone high surrogate behind it.
BinContent ReferenceContent(const LanguageValues& header,
                            std::span<const TextEntry> entries);

// The .bin of the csv `csv`, or the error the converter reports for it,
// worked out one step after the other: the bytes decoded by their
// byte-order mark and mended whole, split into lines one by one, the header
// values checked in order, each entry line cut at every separator and its id
// and text taken apart in turn, repeated ids found with a set, the first
// failing line reported.
Result<std::vector<std::uint8_t>> ReferenceBinOfCsv(
    std::span<const std::uint8_t> csv);

// UTF-16 to UTF-8, a code point at a time; a surrogate outside a pair
// becomes U+FFFD.
std::string ReferenceUtf8(std::u16string_view text);

// Well-formed UTF-8 to UTF-16, a code point at a time.
std::u16string ReferenceUtf16(std::string_view text);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_TESTING_REFERENCE_H_
