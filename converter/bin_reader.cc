/*
 * Reads a .bin image that is already whole in memory. BinReader keeps a checked position over the
 * bytes and takes little-endian integers and zero-terminated UTF-16 texts from it.
 * DecodeHeaderAndNames uses one reader to take the 96-byte header field by field, then jumps to
 * each of the three names. EntryIndex turns each 8-byte index record into an id and a text
 * position in the name store. Every failure is a phrase naming an offset, and the callers here put
 * their own subject in front and a full stop after. EntryIndex keeps no reader of its own: each
 * Read makes a fresh one, so its methods change nothing they share.
 */
#include "converter/bin_reader.h"

#include <bit>
#include <string>
#include <utility>

#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Offsets in messages are plain decimal byte counts, so 2^63 appears as 9223372036854775808.
std::string Offset(std::uint64_t offset) { return std::to_string(offset); }

// Text id in the low half, text offset in the high half; the offset counts
// code units and is doubled in 32 bits, so 2^31 + k finds the text of k.
struct IndexRecord {
  std::uint32_t id;
  std::uint32_t distance;  // bytes from the name store
};
// Example: the record 0x000000010000012C splits into id 300 (0x12C) and offset 1, a distance of 2
// bytes.
IndexRecord SplitRecord(std::uint64_t record) {
  const auto offset = static_cast<std::uint32_t>(record >> 32);
  return {static_cast<std::uint32_t>(record), offset * 2u};
}

// Index 0 is entry 1 in messages.
std::string EntryNumber(std::size_t i) { return std::to_string(i + 1); }

}  // namespace

Status BinReader::SetPosition(std::uint64_t position) {
  // Only the bound is checked here, not the file's size: a position at or past the end is kept,
  // and the next read reports it.
  if (position >= kFirstInvalidPosition) {
    return Status::Error("would start at offset " + Offset(position) +
                         ", which is no valid position (2^63 or more)");
  }
  position_ = position;
  return OkStatus();
}

std::string BinReader::PastTheEnd(std::uint64_t width) const {
  const std::uint64_t size = bytes_.size();
  // At or past the end, nothing of the thing being read lies in the file. Otherwise it starts
  // inside and is cut off, and a text scan (width 0) adds that no zero unit came first.
  if (position_ >= size) {
    return "starts at offset " + Offset(position_) +
           ", past the end of the file at offset " + Offset(size);
  }
  std::string message = "starts at offset " + Offset(position_) +
                        " and runs past the end of the file at offset " +
                        Offset(size);
  if (width == 0) message += " without a zero unit";
  return message;
}

template <class Integer>
Result<Integer> BinReader::ReadInteger() {
  constexpr std::uint64_t kWidth = sizeof(Integer);
  const std::uint64_t size = bytes_.size();
  // Testing position_ >= size first keeps size - position_ from wrapping when the position lies
  // past the end.
  if (position_ >= size || size - position_ < kWidth) {
    return Result<Integer>::Error(PastTheEnd(kWidth));
  }
  const std::uint8_t* at = bytes_.data() + position_;
  Integer value;
  if constexpr (kWidth == 4) {
    value = Load32(at);
  } else {
    value = Load64(at);
  }
  // The position moves only after the load succeeds, so a failed read leaves it where it was.
  position_ += kWidth;
  return Result<Integer>::Ok(value);
}

Result<std::uint32_t> BinReader::ReadU32() {
  return ReadInteger<std::uint32_t>();
}

Result<std::uint64_t> BinReader::ReadU64() {
  return ReadInteger<std::uint64_t>();
}

Result<TextSlice> BinReader::ScanWString() {
  const std::uint64_t size = bytes_.size();
  if (position_ >= size) return Result<TextSlice>::Error(PastTheEnd(0));
  const std::uint8_t* start = bytes_.data() + position_;
  const std::size_t available = static_cast<std::size_t>(size - position_);
  // Texts are long and mostly non-zero: look at four units at a time.
  std::size_t at = 0;
  bool found = false;
  // Each 8-byte load covers four units counted from the position, odd or even. The lowest set bit
  // of ZeroUnitLanes falls in the 16-bit lane of the first whole zero unit, and countr_zero / 16
  // gives that lane, 0 to 3. For "abc" and then a zero unit, the lane is 3 and at becomes 6: three
  // units.
  while (!found && available - at >= 8) {
    std::uint64_t lanes = ZeroUnitLanes(Load64(start + at));
    if (lanes != 0) {
      at += static_cast<std::size_t>(std::countr_zero(lanes) / 16) * 2;
      found = true;
    } else {
      at += 8;
    }
  }
  // The one to three whole units left over after the last full word are checked one at a time. A
  // single odd byte at the end can never end the text.
  while (!found && available - at >= 2) {
    if (start[at] == 0 && start[at + 1] == 0) {
      found = true;
    } else {
      at += 2;
    }
  }
  // The position is untouched on this path, so a failed scan leaves it as it was.
  if (!found) return Result<TextSlice>::Error(PastTheEnd(0));
  TextSlice text{static_cast<std::size_t>(position_), at / 2};
  // at is the byte offset of the zero unit, so moving at + 2 steps just past it.
  position_ += at + 2;
  return Result<TextSlice>::Ok(text);
}

Result<std::u16string> ReadWString(BinReader& reader) {
  Result<TextSlice> text = reader.ScanWString();
  if (!text.ok()) return Result<std::u16string>::Error(text.error());
  return Result<std::u16string>::Ok(LoadUtf16(
      reader.bytes().data() + text.value().offset, text.value().units));
}

namespace {

// Reads one name from the data area plus `pointer`.
Status ReadName(BinReader& reader, std::uint64_t pointer, const char* which,
                std::u16string& name) {
  // kHeaderSize + pointer wraps modulo 2^64. A pointer near 2^64 can therefore land before the
  // data area, even at file offset 0.
  Status moved = reader.SetPosition(kHeaderSize + pointer);
  // Gives, for example, "TagName starts at offset 96, past the end of the file at offset 96."
  if (!moved.ok()) return Status::Error(which + (" " + moved.error()) + ".");
  Result<std::u16string> read = ReadWString(reader);
  if (!read.ok()) return Status::Error(which + (" " + read.error()) + ".");
  name = std::move(read.value());
  return OkStatus();
}

}  // namespace

Result<HeaderAndNames> DecodeHeaderAndNames(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) {
    return Result<HeaderAndNames>::Error(
        "the file ends inside the header: it is " +
        std::to_string(bytes.size()) + " bytes long, the header needs " +
        std::to_string(kHeaderSize) + ".");
  }
  // The whole header is there, so none of these reads can fail.
  BinReader reader(bytes);
  auto u32 = [&reader] { return reader.ReadU32().value(); };
  auto u64 = [&reader] { return reader.ReadU64().value(); };
  HeaderAndNames head{};
  Header& h = head.header;
  h.Magic = u32();
  h.Version = u32();
  h.Language.Tag = static_cast<LanguageType>(u32());
  h.Language.Unk = u32();
  h.Language.TagNameStringLength = u64();
  h.Language.TagNameStringPtr = u64();
  h.Language.ShortNameStringLength = u64();
  h.Language.ShortNameStringPtr = u64();
  h.Language.LongNameStringLength = u64();
  h.Language.LongNameStringPtr = u64();
  h.EntryCount = u64();
  h.EntryIndexPtr = u64();
  h.NameStoreLength = u64();
  h.NameStorePtr = u64();

  LanguageValues& language = head.language;
  // The Tag goes back to its 32 file bits, and Unk is copied as read.
  language.LanguageId = static_cast<std::uint32_t>(h.Language.Tag);
  language.LanguageCode = h.Language.Unk;
  // Names are read in field order and the first failure skips the rest, so the message names only
  // that one name.
  Status read = ReadName(reader, h.Language.TagNameStringPtr, "TagName",
                         language.TagName);
  if (read.ok()) {
    read = ReadName(reader, h.Language.ShortNameStringPtr, "ShortName",
                    language.ShortName);
  }
  if (read.ok()) {
    read = ReadName(reader, h.Language.LongNameStringPtr, "LongName",
                    language.LongName);
  }
  if (!read.ok()) return Result<HeaderAndNames>::Error(read.error());
  return Result<HeaderAndNames>::Ok(std::move(head));
}

// Both positions wrap modulo 2^64 like every pointer sum. Open checks only indexAt_; each text
// position is checked when its entry is read.
EntryIndex::EntryIndex(std::span<const std::uint8_t> bytes,
                       const Header& header)
    : bytes_(bytes),
      indexAt_(kHeaderSize + header.EntryIndexPtr),
      storeAt_(kHeaderSize + header.NameStorePtr),
      count_(EntryCountOf(header)) {}

Result<EntryIndex> EntryIndex::Open(std::span<const std::uint8_t> bytes,
                                    const Header& header) {
  EntryIndex index(bytes, header);
  // A throwaway reader runs the check so that Open shares SetPosition's bound and message.
  Status moved = BinReader(bytes).SetPosition(index.indexAt_);
  if (!moved.ok()) {
    return Result<EntryIndex>::Error("the entry index " + moved.error() + ".");
  }
  return Result<EntryIndex>::Ok(index);
}

std::size_t EntryIndex::RecordsInFile() const {
  const std::uint64_t size = bytes_.size();
  // An index that starts at or past the end holds no whole records.
  if (indexAt_ >= size) return 0;
  return static_cast<std::size_t>((size - indexAt_) / kIndexRecordSize);
}

std::optional<EntryStart> EntryIndex::Locate(std::size_t i) const {
  // No wrap: the index starts below 2^63 and has fewer than 2^31 records.
  const std::uint64_t recordAt = indexAt_ + kIndexRecordSize * i;
  const std::uint64_t size = bytes_.size();
  if (recordAt >= size || size - recordAt < kIndexRecordSize) {
    return std::nullopt;
  }
  const IndexRecord record = SplitRecord(Load64(bytes_.data() + recordAt));
  const std::uint64_t textAt = storeAt_ + record.distance;
  // storeAt_ may be any value, so the text position is bounded here, per entry, and not at Open.
  if (textAt >= kFirstInvalidPosition) return std::nullopt;
  return EntryStart{record.id, textAt};
}

Result<LocalizationEntry> EntryIndex::Read(std::size_t i) const {
  using R = Result<LocalizationEntry>;
  BinReader reader(bytes_);
  auto fail = [](const std::string& subject, const std::string& why) {
    return R::Error(subject + " " + why + ".");
  };
  Status moved = reader.SetPosition(indexAt_ + kIndexRecordSize * i);
  if (!moved.ok())
    return fail("the index record of entry " + EntryNumber(i), moved.error());
  Result<std::uint64_t> read = reader.ReadU64();
  if (!read.ok()) {
    return fail("the index record of entry " + EntryNumber(i), read.error());
  }
  const IndexRecord record = SplitRecord(read.value());
  const std::string subject = "the text of entry " + EntryNumber(i) + " (id " +
                              std::to_string(record.id) + ")";
  // The text lies wherever storeAt_ plus the doubled offset points. Records may point anywhere,
  // even outside the store, and several may share one text.
  moved = reader.SetPosition(storeAt_ + record.distance);
  if (!moved.ok()) return fail(subject, moved.error());
  Result<TextSlice> text = reader.ScanWString();
  if (!text.ok()) return fail(subject, text.error());
  return R::Ok(LocalizationEntry{record.id, text.value()});
}

std::optional<std::string> EntryIndex::FirstFailure(
    std::size_t first, std::uint64_t unitsBefore) const {
  std::uint64_t units = unitsBefore;
  // The first error ends the walk. A caller that then calls Read for every entry up to count can
  // take value() without checking it.
  for (std::size_t i = first; i < count_; ++i) {
    Result<LocalizationEntry> entry = Read(i);
    if (!entry.ok()) return entry.error();
    // Records may share one text, so a small file can name far more text
    // than it holds; a csv of that much could not come back into a .bin.
    units += entry.value().Text.units;
    // kMaxTextUnits is 2^30 units. The test comes after adding, so the entry whose text reaches
    // the limit is the one named.
    if (units >= kMaxTextUnits) {
      return "the texts up to entry " + EntryNumber(i) +
             " add up to more than the 2 GiB a .bin can hold, so its csv "
             "could not be converted back.";
    }
  }
  return std::nullopt;
}

}  // namespace Velmora_Tandrell_Bin_Converter
