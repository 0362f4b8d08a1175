#include "converter/bin_reader.h"

#include <algorithm>
#include <bit>
#include <string>

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr std::uint64_t kFirstInvalidPosition = std::uint64_t{1} << 63;

bool IsHighSurrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Sets bit 15 of the lowest 16-bit lane of `word` that is zero (and maybe
// of lanes above it); zero when no lane is.
std::uint64_t ZeroUnitLanes(std::uint64_t word) {
  return (word - 0x0001000100010001) & ~word & 0x8000800080008000;
}

std::string Offset(std::uint64_t offset) { return std::to_string(offset); }

}  // namespace

Status BinReader::SetPosition(std::uint64_t position) {
  if (position >= kFirstInvalidPosition) {
    return Status::Error("would start at offset " + Offset(position) +
                         ", which is no valid position (2^63 or more)");
  }
  position_ = position;
  return OkStatus();
}

std::string BinReader::PastTheEnd(std::uint64_t width) const {
  const std::uint64_t size = bytes_.size();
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

Result<std::uint32_t> BinReader::ReadU32() {
  const std::uint64_t size = bytes_.size();
  if (position_ >= size || size - position_ < 4) {
    return Result<std::uint32_t>::Error(PastTheEnd(4));
  }
  std::uint32_t value = Load32(bytes_.data() + position_);
  position_ += 4;
  return Result<std::uint32_t>::Ok(value);
}

Result<std::uint64_t> BinReader::ReadU64() {
  const std::uint64_t size = bytes_.size();
  if (position_ >= size || size - position_ < 8) {
    return Result<std::uint64_t>::Error(PastTheEnd(8));
  }
  std::uint64_t value = Load64(bytes_.data() + position_);
  position_ += 8;
  return Result<std::uint64_t>::Ok(value);
}

Result<TextSlice> BinReader::ScanWString() {
  const std::uint64_t size = bytes_.size();
  if (position_ >= size) return Result<TextSlice>::Error(PastTheEnd(0));
  const std::uint8_t* start = bytes_.data() + position_;
  const std::size_t available = static_cast<std::size_t>(size - position_);
  // Texts are long and mostly non-zero: look at four units at a time.
  std::size_t at = 0;
  bool found = false;
  while (!found && available - at >= 8) {
    std::uint64_t lanes = ZeroUnitLanes(Load64(start + at));
    if (lanes != 0) {
      at += static_cast<std::size_t>(std::countr_zero(lanes) / 16) * 2;
      found = true;
    } else {
      at += 8;
    }
  }
  while (!found && available - at >= 2) {
    if (start[at] == 0 && start[at + 1] == 0) {
      found = true;
    } else {
      at += 2;
    }
  }
  if (!found) return Result<TextSlice>::Error(PastTheEnd(0));
  TextSlice text{static_cast<std::size_t>(position_), at / 2};
  position_ += at + 2;
  return Result<TextSlice>::Ok(text);
}

std::u16string DecodeText(std::span<const std::uint8_t> bytes, TextSlice text) {
  const std::uint8_t* units = bytes.data() + text.offset;
  std::u16string result(text.units, u'\0');
  for (std::size_t i = 0; i < text.units; ++i) {
    std::uint16_t unit = Load16(units + 2 * i);
    if (IsHighSurrogate(unit) && i + 1 < text.units &&
        IsLowSurrogate(Load16(units + 2 * (i + 1)))) {
      result[i] = static_cast<char16_t>(unit);
      ++i;
      result[i] = static_cast<char16_t>(Load16(units + 2 * i));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      result[i] = u'\uFFFD';
    } else {
      result[i] = static_cast<char16_t>(unit);
    }
  }
  return result;
}

Result<std::u16string> ReadWString(BinReader& reader) {
  Result<TextSlice> text = reader.ScanWString();
  if (!text.ok()) return Result<std::u16string>::Error(text.error());
  return Result<std::u16string>::Ok(DecodeText(reader.bytes(), text.value()));
}

Result<std::u16string> ReadWString(BinReader& reader, std::int64_t position) {
  if (position < 0) {
    return Result<std::u16string>::Error(
        "would start at offset " + std::to_string(position) +
        ", which is no valid position (negative)");
  }
  Status moved = reader.SetPosition(static_cast<std::uint64_t>(position));
  if (!moved.ok()) return Result<std::u16string>::Error(moved.error());
  return ReadWString(reader);
}

namespace {

// Reads one name from the data area plus `pointer`.
Status ReadName(BinReader& reader, std::uint64_t pointer, const char* which,
                std::u16string& name) {
  Status moved = reader.SetPosition(kHeaderSize + pointer);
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

  Status read =
      ReadName(reader, h.Language.TagNameStringPtr, "TagName", head.TagName);
  if (read.ok()) {
    read = ReadName(reader, h.Language.ShortNameStringPtr, "ShortName",
                    head.ShortName);
  }
  if (read.ok()) {
    read = ReadName(reader, h.Language.LongNameStringPtr, "LongName",
                    head.LongName);
  }
  if (!read.ok()) return Result<HeaderAndNames>::Error(read.error());
  return Result<HeaderAndNames>::Ok(std::move(head));
}

Result<std::vector<LocalizationEntry>> DecodeEntries(
    std::span<const std::uint8_t> bytes, const Header& header) {
  using Entries = std::vector<LocalizationEntry>;
  auto fail = [](const std::string& subject, const std::string& why) {
    return Result<Entries>::Error(subject + " " + why + ".");
  };
  BinReader reader(bytes);
  // Set even when there are no entries: a position that can't be set fails.
  Status moved = reader.SetPosition(kHeaderSize + header.EntryIndexPtr);
  if (!moved.ok()) return fail("the entry index", moved.error());

  const std::int32_t count =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header.EntryCount));
  Entries entries;
  if (count <= 0) return Result<Entries>::Ok(std::move(entries));
  // The count may be far more than the file holds; no more records than
  // bytes left for them.
  const std::uint64_t left =
      bytes.size() - std::min<std::uint64_t>(bytes.size(), reader.Position());
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(count), left / kIndexRecordSize)));

  const std::uint64_t store = kHeaderSize + header.NameStorePtr;
  // Records may share one text, so a small file can name far more text than
  // it holds. A csv whose texts need 2 GiB or more as UTF-16 could not come
  // back into a .bin anyway; stop there rather than fill memory and disk.
  std::uint64_t totalUnits = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    auto number = [i] { return std::to_string(std::int64_t{i} + 1); };
    const std::uint64_t record_at = reader.Position();
    // Text id in the low half, text offset in the high half.
    Result<std::uint64_t> record = reader.ReadU64();
    if (!record.ok()) {
      return fail("the index record of entry " + number(), record.error());
    }
    const auto id = static_cast<std::uint32_t>(record.value());
    const auto offset = static_cast<std::uint32_t>(record.value() >> 32);
    // Doubled in 32 bits: an offset of 2^31 + k finds the text of k.
    const std::uint32_t distance = offset * 2u;
    auto subject = [&] {
      return "the text of entry " + number() + " (id " + std::to_string(id) +
             ")";
    };
    moved = reader.SetPosition(store + distance);
    if (!moved.ok()) return fail(subject(), moved.error());
    Result<TextSlice> text = reader.ScanWString();
    if (!text.ok()) return fail(subject(), text.error());
    totalUnits += text.value().units;
    if (totalUnits * 2 >= kMaxImageSize) {
      return fail("the texts up to entry " + number(),
                  "add up to more than the 2 GiB a .bin can hold, so its csv "
                  "could not be converted back");
    }
    entries.push_back(LocalizationEntry{id, text.value()});
    moved = reader.SetPosition(record_at + kIndexRecordSize);
    // Cannot fail: the record just read ends inside the file.
    if (!moved.ok()) return fail("the entry index", moved.error());
  }
  return Result<Entries>::Ok(std::move(entries));
}

std::optional<EntryStart> LocateEntryAt(std::span<const std::uint8_t> bytes,
                                        const Header& header, std::size_t i) {
  BinReader reader(bytes);
  if (!reader
           .SetPosition(kHeaderSize + header.EntryIndexPtr +
                        kIndexRecordSize * i)
           .ok()) {
    return std::nullopt;
  }
  Result<std::uint64_t> record = reader.ReadU64();
  if (!record.ok()) return std::nullopt;
  const auto id = static_cast<std::uint32_t>(record.value());
  const auto offset = static_cast<std::uint32_t>(record.value() >> 32);
  const std::uint32_t distance = offset * 2u;
  const std::uint64_t textAt = kHeaderSize + header.NameStorePtr + distance;
  if (textAt >= kFirstInvalidPosition) return std::nullopt;
  return EntryStart{id, textAt};
}

std::optional<LocalizationEntry> DecodeEntryAt(
    std::span<const std::uint8_t> bytes, const Header& header, std::size_t i) {
  std::optional<EntryStart> start = LocateEntryAt(bytes, header, i);
  if (!start) return std::nullopt;
  BinReader reader(bytes);
  if (!reader.SetPosition(start->textAt).ok()) return std::nullopt;
  Result<TextSlice> text = reader.ScanWString();
  if (!text.ok()) return std::nullopt;
  return LocalizationEntry{start->LocalizedTextStringId, text.value()};
}

}  // namespace Velmora_Tandrell_Bin_Converter
