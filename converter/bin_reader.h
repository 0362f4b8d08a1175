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
#include <vector>

#include "converter/bin_layout.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// A zero-terminated UTF-16LE text left in place in the file's bytes: where
// its first unit starts and how many units come before its zero unit.
struct TextSlice {
  std::size_t offset;
  std::size_t units;
};

// One text of the file. Entries are many and their texts go straight from
// the file's bytes into the csv, so the text stays a slice of those bytes.
struct LocalizationEntry {
  std::uint32_t LocalizedTextStringId;
  TextSlice Text;
};

// Little-endian reads over the file's bytes from a settable position.
class BinReader {
 public:
  explicit BinReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t Position() const { return position_; }

  // Fails, leaving the position as it was, for 2^63 or more: no file is
  // that long, and such a value is negative as a signed offset.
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

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Reads the text at the reader's position up to its zero unit, which is not
// part of the result, and leaves the reader just past that unit. A surrogate
// that is not half of a pair becomes U+FFFD, one unit for one, so the result
// is always well-formed UTF-16 of the same length as the data.
Result<std::u16string> ReadWString(BinReader& reader);
// The same from `position`, a byte offset from the start of the file; a
// negative one fails.
Result<std::u16string> ReadWString(BinReader& reader, std::int64_t position);

// The units of `text`, with the same rule for lone surrogates.
// REQUIRES: `text` lies inside `bytes`.
std::u16string DecodeText(std::span<const std::uint8_t> bytes, TextSlice text);

// The header and the three language names: what the name line needs.
struct HeaderAndNames {
  Header header;
  std::u16string TagName;
  std::u16string ShortName;
  std::u16string LongName;
};

// Reads the 96-byte header field by field, then each name from the data area
// (offset 96) plus its pointer. Magic, version and length fields are kept as
// read and never checked.
Result<HeaderAndNames> DecodeHeaderAndNames(
    std::span<const std::uint8_t> bytes);

// Reads the entry index at `header.EntryIndexPtr` and finds each entry's text
// in the name store. The count is the low 32 bits of EntryCount taken as
// signed, so zero or less means no entries. Entries in the messages are
// counted from 1, in index order.
Result<std::vector<LocalizationEntry>> DecodeEntries(
    std::span<const std::uint8_t> bytes, const Header& header);

// Entry `i` (from 0) read on its own, as DecodeEntries reads it: nothing
// when DecodeEntries would fail at this entry (its record or text lies past
// the end, or the text has no zero unit); the 2 GiB bound on all texts is
// left to the caller. Lets many threads decode disjoint entries at once.
// REQUIRES: the entry index starts at a valid position (DecodeEntries
// reports that before any entry).
std::optional<LocalizationEntry> DecodeEntryAt(
    std::span<const std::uint8_t> bytes, const Header& header, std::size_t i);

// Entry `i`'s id and where its text starts, as DecodeEntryAt finds them but
// without looking for the zero unit, for a caller that reads the text in a
// loop of its own. Nothing when the record lies past the end; the text may
// start at or past the end. Same REQUIRES as DecodeEntryAt.
struct EntryStart {
  std::uint32_t LocalizedTextStringId;
  std::uint64_t textAt;  // below 2^63
};
std::optional<EntryStart> LocateEntryAt(std::span<const std::uint8_t> bytes,
                                        const Header& header, std::size_t i);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_BIN_READER_H_
