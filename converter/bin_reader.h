// Reading a ".bin" localisation file (layout in bin_layout.h) from its bytes,
// already whole in memory.
//
// Positions are unsigned 64-bit byte offsets from the start of the file; sums
// of positions and pointers wrap modulo 2^64, as the file's pointers may be
// anything. Setting a position of 2^63 or more fails; a read at or past the
// end of the file fails. Error messages are phrases about the thing being
// read ("starts at offset 200, past the end of the file at offset 192"), so
// the caller can put its own subject in front ("the text of entry 3").
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_BIN_READER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_BIN_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "converter/bin_layout.h"
#include "converter/localization.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Little-endian reads over the file's bytes from a settable position.
class BinReader {
 public:
  explicit BinReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t Position() const { return position_; }

  // Fails, leaving the position as it was, for kFirstInvalidPosition or
  // more.
  Status SetPosition(std::uint64_t position);

  // Each read takes exactly its width from the position and moves past it.
  // On failure the position is unchanged.
  Result<std::uint32_t> ReadU32();
  Result<std::uint64_t> ReadU64();

  // Finds the zero unit that ends the text at the position and moves just
  // past it. Units count from the position, which may be odd; only two zero
  // bytes that form one whole unit end the text. Fails when the file ends
  // first, a position at or past the end included.
  Result<TextSlice> ScanWString();

 private:
  // The failure of a read of `width` bytes at the position.
  std::string PastTheEnd(std::uint64_t width) const;
  // A little-endian std::uint32_t or std::uint64_t.
  template <class Integer>
  Result<Integer> ReadInteger();

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Reads the text at the reader's position up to its zero unit, which is not
// part of the result, and leaves the reader just past that unit. A surrogate
// that is not half of a pair becomes U+FFFD, one unit for one, so the result
// is always well-formed UTF-16 of the same length as the data.
Result<std::u16string> ReadWString(BinReader& reader);

// The header and the language it names: what the csv's head lines need.
struct HeaderAndNames {
  Header header;
  LanguageValues language;
};

// Reads the 96-byte header field by field, then each name from the data area
// (offset 96) plus its pointer. Magic, version and length fields are kept as
// read and never checked.
Result<HeaderAndNames> DecodeHeaderAndNames(
    std::span<const std::uint8_t> bytes);

// Entry i's id and where its text starts, a byte offset below 2^63 that may
// lie at or past the end of the file.
struct EntryStart {
  std::uint32_t LocalizedTextStringId;
  std::uint64_t textAt;
};

// The entries of a file, found through its index: the one way to walk them.
// Entries in messages count from 1, in index order. Safe to use from many
// threads at once.
class EntryIndex {
 public:
  // Fails when the index's position is no valid position, whatever the
  // count: it is set even for a file without entries.
  static Result<EntryIndex> Open(std::span<const std::uint8_t> bytes,
                                 const Header& header);

  // EntryCountOf(header).
  std::size_t count() const { return count_; }
  // The whole records between the index's position and the end of the file:
  // a count beyond them can't be read.
  std::size_t RecordsInFile() const;

  // Entry i's record and text position, without looking at its text: the
  // quick way for a caller that reads the text in a loop of its own.
  // Nothing when the record lies past the end of the file or the text's
  // position is no valid position.
  std::optional<EntryStart> Locate(std::size_t i) const;

  // Entry i with its text found up to its zero unit, or why it can't be read.
  Result<LocalizationEntry> Read(std::size_t i) const;

  // Reads entries from `first` on, one after the other, adding up their
  // texts' units to `unitsBefore` (those of the entries before `first`), and
  // says why the first that fails does: it can't be read, or with it the
  // texts reach kMaxTextUnits, more than a .bin can hold back. Nothing when
  // every entry up to the count reads.
  std::optional<std::string> FirstFailure(std::size_t first,
                                          std::uint64_t unitsBefore) const;

 private:
  EntryIndex(std::span<const std::uint8_t> bytes, const Header& header);

  std::span<const std::uint8_t> bytes_;
  std::uint64_t indexAt_;  // a valid position
  std::uint64_t storeAt_;  // any 64-bit value: texts are checked one by one
  std::size_t count_;
};

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_BIN_READER_H_
