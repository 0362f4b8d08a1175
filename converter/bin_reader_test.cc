/*
 * Tests the reader against hand-built images. WorkedExample is a complete 192-byte file with one
 * entry, and most tests patch its bytes with Store16/32/64 at the layout's field offsets, then
 * compare the values read or the exact error phrase. The ReadWString cases cover how the zero unit
 * is found and how lone surrogates are replaced. The DecodeHeaderAndNames cases cover names
 * reached through misplaced or wrapping pointers. The DecodeEntries helper walks entries through
 * EntryIndex: first FirstFailure, then Read for each entry.
 */
#include "converter/bin_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "converter/bin_layout.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr std::uint64_t k2To63 = std::uint64_t{1} << 63;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// LanguageId 1, LanguageCode 258, en-US, en, english(us), one entry: id 300,
// the text "Hi". 192 bytes.
Bytes WorkedExample() {
  // The name slots sit at file offsets 96, 112 and 128. The index record is at 160, with its 8
  // padding bytes at 168. The store is at 176 (NameStorePtr 80): the empty string at 176 and "Hi"
  // at 178.
  Bytes file = {
      0x58, 0x45, 0x54, 0x4C, 0x04, 0x00, 0x00, 0x00,  // magic, version
      0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00,  // Tag 1, Unk 258
      0x06, 0,    0,    0,    0,    0,    0,    0,    0x00, 0,   0,   0,   0,
      0,    0,    0,  // TagName 6 @0
      0x03, 0,    0,    0,    0,    0,    0,    0,    0x10, 0,   0,   0,   0,
      0,    0,    0,  // ShortName
      0x0C, 0,    0,    0,    0,    0,    0,    0,    0x20, 0,   0,   0,   0,
      0,    0,    0,  // LongName
      0x01, 0,    0,    0,    0,    0,    0,    0,    0x40, 0,   0,   0,   0,
      0,    0,    0,  // count, index
      0x03, 0,    0,    0,    0,    0,    0,    0,    0x50, 0,   0,   0,   0,
      0,    0,    0,  // store
      'e',  0,    'n',  0,    '-',  0,    'U',  0,    'S',  0,   0,   0,   0,
      0,    0,    0,    'e',  0,    'n',  0,    0,    0,    0,   0,   0,   0,
      0,    0,    0,    0,    0,    0,    'e',  0,    'n',  0,   'g', 0,   'l',
      0,    'i',  0,    's',  0,    'h',  0,    '(',  0,    'u', 0,   's', 0,
      ')',  0,    0,    0,    0,    0,    0,    0,    0,    0,   0,   0,   0x2C,
      0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,     // id 300, offset 1
      0,    0,    0,    0,    0,    0,    0,    0,  // odd count: 8 zeros
      0x00, 0x00, 'H',  0,    'i',  0,    0,    0,  // "", "Hi"
      0,    0,    0,    0,    0,    0,    0,    0,  // up to 192
  };
  return file;
}

// The same language with no entries: 176 bytes.
Bytes EmptyFile() {
  // Cutting at 176 drops the store and its padding. With NameStorePtr 64 the store starts at 160,
  // whose zero bytes are its empty string, and 176 = 160 + 16 bytes of padding.
  Bytes file = WorkedExample();
  file.resize(176);
  Store64(&file[kEntryCountOffset], 0);
  Store64(&file[kNameStoreLengthOffset], 0);
  Store64(&file[kNameStorePtrOffset], 64);
  std::fill(file.begin() + 160, file.end(), 0);
  return file;
}

// Where the worked example's text "Hi" starts.
constexpr std::size_t kHiOffset = 178;

// The units of a decoded text, to compare with expectations.
std::u16string Units(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

TEST(BinReaderTest, SetPositionRefusesTwoToTheSixtyThreeAndMore) {
  const Bytes bytes(16, 0);
  const struct {
    std::uint64_t position;
    bool ok;
  } kCases[] = {
      {0, true},       {16, true},          {1000, true},    {k2To63 - 1, true},
      {k2To63, false}, {k2To63 + 5, false}, {kMax64, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.position);
    BinReader reader(bytes);
    // Starting from 7 rather than 0 shows that a refused position keeps the old one and does not
    // reset it.
    ASSERT_TRUE(reader.SetPosition(7).ok());
    Status moved = reader.SetPosition(c.position);
    EXPECT_EQ(moved.ok(), c.ok);
    EXPECT_EQ(reader.Position(), c.ok ? c.position : 7);
    if (!c.ok) {
      EXPECT_EQ(moved.error(), "would start at offset " +
                                   std::to_string(c.position) +
                                   ", which is no valid position (2^63 or "
                                   "more)");
    }
  }
}

TEST(BinReaderTest, ReadsLittleEndianAndFailsAtTheEnd) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                       0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  BinReader reader(bytes);
  // From offset 1, the eight bytes 02 to 09 read as 0x0908070605040302. That leaves three bytes,
  // too few for a u32.
  ASSERT_TRUE(reader.SetPosition(1).ok());
  Result<std::uint64_t> wide = reader.ReadU64();
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide.value(), 0x0908070605040302u);
  Result<std::uint32_t> narrow = reader.ReadU32();
  EXPECT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error(),
            "starts at offset 9 and runs past the end of the file at offset "
            "12");
  EXPECT_EQ(reader.Position(), 9u);  // a failed read moves nothing

  ASSERT_TRUE(reader.SetPosition(8).ok());
  ASSERT_TRUE(reader.ReadU32().ok());
  EXPECT_EQ(reader.Position(), 12u);
  Result<std::uint32_t> atEnd = reader.ReadU32();
  EXPECT_FALSE(atEnd.ok());
  EXPECT_EQ(atEnd.error(),
            "starts at offset 12, past the end of the file at offset 12");
  ASSERT_TRUE(reader.SetPosition(500).ok());  // setting past the end is fine
  EXPECT_EQ(reader.ReadU64().error(),
            "starts at offset 500, past the end of the file at offset 12");
}

// Sets the position and reads the text there, as the reader's users do.
Result<std::u16string> ReadWStringAt(BinReader& reader,
                                     std::uint64_t position) {
  Status moved = reader.SetPosition(position);
  if (!moved.ok()) return Result<std::u16string>::Error(moved.error());
  return ReadWString(reader);
}

TEST(ReadWStringTest, ZeroUnitsAndSurrogates) {
  const std::optional<std::u16string> kFails;
  // The word loop handles most cases, and the unit loop handles a short tail. "zero in the last
  // lane of a word" ends in lane 3, and "zero after two words" finds its zero in the tail. "one
  // zero byte left" shows that a lone final byte never counts as a unit.
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::u16string> text;  // none: the read fails
  } kCases[] = {
      {"empty", {0x00, 0x00}, u""},
      {"Hi", {0x48, 0x00, 0x69, 0x00, 0x00, 0x00}, u"Hi"},
      {"zero bytes across two units",
       {0x41, 0x00, 0x00, 0x41, 0x00, 0x00},
       Units({0x0041, 0x4100})},
      {"pair", {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}, Units({0xD83D, 0xDE00})},
      {"lone low", {0x00, 0xDC, 0x41, 0x00, 0x00, 0x00}, Units({0xFFFD, 'A'})},
      {"high then other",
       {0x3D, 0xD8, 0x41, 0x00, 0x00, 0x00},
       Units({0xFFFD, 'A'})},
      {"high then end", {0x3D, 0xD8, 0x00, 0x00}, Units({0xFFFD})},
      {"high, then a pair",
       {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00},
       Units({0xFFFD, 0xD83D, 0xDE00})},
      {"low, then high",
       {0x00, 0xDC, 0x3D, 0xD8, 0x00, 0x00},
       Units({0xFFFD, 0xFFFD})},
      {"BOM-like units pass",
       {0xFF, 0xFE, 0xFE, 0xFF, 0x00, 0x00},
       Units({0xFEFF, 0xFFFE})},
      {"lanes with high bits",
       {0x01, 0x00, 0x00, 0x80, 0x01, 0x80, 0x00, 0x01, 0x00, 0x00},
       Units({0x0001, 0x8000, 0x8001, 0x0100})},
      {"zero in the last lane of a word",
       {'a', 0, 'b', 0, 'c', 0, 0, 0, 'x', 0, 0, 0},
       u"abc"},
      {"zero after two words",
       {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0,
        'f', 0, 'g', 0, 'h', 0, 'i', 0, 0,   0},
       u"abcdefghi"},
      {"zero bytes across units, in a word",
       {0x41, 0x00, 0x00, 0x41, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00, 0x00, 0x00},
       Units({0x0041, 0x4100, 'B', 'C', 'D'})},
      {"no zero unit", {0x48, 0x00, 0x69, 0x00}, kFails},
      {"no zero unit, long", {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, kFails},
      {"one byte left", {0x48, 0x00, 0x69}, kFails},
      {"one zero byte left", {0x48, 0x00, 0x00}, kFails},
      {"high surrogate last", {0x3D, 0xD8}, kFails},
      {"nothing", {}, kFails},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BinReader reader(c.bytes);
    Result<std::u16string> text = ReadWString(reader);
    ASSERT_EQ(text.ok(), c.text.has_value()) << text.error();
    if (c.text) {
      EXPECT_EQ(text.value(), *c.text);
      // Each result unit stands for one data unit, replacements included, so the reader ends 2 *
      // (units + 1) bytes on, just past the zero unit.
      EXPECT_EQ(reader.Position(), 2 * (c.text->size() + 1));
    } else {
      EXPECT_EQ(reader.Position(), 0u);
    }
  }
}

TEST(ReadWStringTest, ReadsFromAPositionOddOrEven) {
  // From offset 1 the units are 48 00, 69 00 and 00 00, so "Hi" ends at offset 7.
  const Bytes bytes = {0x00, 0x48, 0x00, 0x69, 0x00, 0x00, 0x00, 0x41, 0x00};
  BinReader reader(bytes);
  Result<std::u16string> odd = ReadWStringAt(reader, 1);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd.value(), u"Hi");
  EXPECT_EQ(reader.Position(), 7u);
  // Read from 2, the units are 0x6900 and 0x0000.
  Result<std::u16string> even = ReadWStringAt(reader, 2);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(even.value(), Units({0x6900}));
  EXPECT_EQ(reader.Position(), 6u);
}

TEST(ReadWStringTest, PositionsThatFail) {
  const Bytes bytes = {0x48, 0x00, 0x00, 0x00};
  // At position 3 one byte is left, which the unit loop can't take, so the message adds "without a
  // zero unit". At 4 and beyond, nothing of the text is in the file.
  const struct {
    std::uint64_t position;
    const char* error;
  } kCases[] = {
      {4, "starts at offset 4, past the end of the file at offset 4"},
      {3,
       "starts at offset 3 and runs past the end of the file at offset 4 "
       "without a zero unit"},
      {1000, "starts at offset 1000, past the end of the file at offset 4"},
      {kMax64,
       "would start at offset 18446744073709551615, which is no valid "
       "position (2^63 or more)"},
      {k2To63,
       "would start at offset 9223372036854775808, which is no valid "
       "position (2^63 or more)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.position);
    BinReader reader(bytes);
    Result<std::u16string> text = ReadWStringAt(reader, c.position);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(ReadWStringTest, LongTextIsReadWhole) {
  Bytes bytes;
  std::u16string expected;
  // Units run upward from 0x20, so no zero unit comes before the end. Neighbours such as 0x00FF
  // then 0x0100 give the bytes FF 00 00 01, two zero bytes across a unit boundary that must not
  // end the text.
  for (int i = 0; i < 50000; ++i) {
    char16_t unit = static_cast<char16_t>(0x20 + i % 0x5F00);
    if (unit >= 0xD800) unit = u'x';
    expected += unit;
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  BinReader reader(bytes);
  Result<std::u16string> text = ReadWString(reader);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), expected);
}

TEST(DecodeHeaderAndNamesTest, WorkedExample) {
  const Bytes file = WorkedExample();
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok()) << head.error();
  const Header& h = head.value().header;
  EXPECT_EQ(h.Magic, kMagic);
  EXPECT_EQ(h.Version, 4u);
  EXPECT_EQ(h.Language.Tag, LanguageType::LANGUAGE_ENGLISH);
  EXPECT_EQ(h.Language.Unk, 258u);
  EXPECT_EQ(h.Language.TagNameStringLength, 6u);
  EXPECT_EQ(h.Language.TagNameStringPtr, 0u);
  EXPECT_EQ(h.Language.ShortNameStringLength, 3u);
  EXPECT_EQ(h.Language.ShortNameStringPtr, 16u);
  EXPECT_EQ(h.Language.LongNameStringLength, 12u);
  EXPECT_EQ(h.Language.LongNameStringPtr, 32u);
  EXPECT_EQ(h.EntryCount, 1u);
  EXPECT_EQ(h.EntryIndexPtr, 64u);
  EXPECT_EQ(h.NameStoreLength, 3u);
  // 96 + 80 puts the store at file offset 176.
  EXPECT_EQ(h.NameStorePtr, 80u);
  EXPECT_EQ(head.value().language.TagName, u"en-US");
  EXPECT_EQ(head.value().language.ShortName, u"en");
  EXPECT_EQ(head.value().language.LongName, u"english(us)");
}

TEST(DecodeHeaderAndNamesTest, TagIsWidenedWithoutSign) {
  Bytes file = WorkedExample();
  // Four 0xFF bytes come back as 2^32 - 1, not as an all-ones 64-bit value.
  Store32(&file[kTagOffset], 0xFFFFFFFF);
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(static_cast<std::uint64_t>(head.value().header.Language.Tag),
            0xFFFFFFFFu);
}

TEST(DecodeHeaderAndNamesTest, NamesAreFoundThroughTheirPointers) {
  Bytes file = WorkedExample();
  // TagName at the text "Hi" in the name store; ShortName from the LongName
  // slot; LongName through a pointer that wraps round to file offset 0,
  // where the magic and version read as three units before a zero unit.
  Store64(&file[kTagNameStringPtrOffset], kHiOffset - kHeaderSize);
  // Data offset 48 is file offset 144, the ninth unit of "english(us)", so ShortName reads "us)".
  Store64(&file[kShortNameStringPtrOffset], 32 + 2 * 8);
  Store64(&file[kLongNameStringPtrOffset], kMax64 - kHeaderSize + 1);
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().language.TagName, u"Hi");
  EXPECT_EQ(head.value().language.ShortName, u"us)");
  EXPECT_EQ(head.value().language.LongName, Units({0x4558, 0x4C54, 0x0004}));
}

TEST(DecodeHeaderAndNamesTest, NameRunsPastItsSlotToItsZeroUnit) {
  Bytes file = WorkedExample();
  // A LongName of 16 units fills its slot; it runs on into the index record
  // (id 300 = 0x012C, then offset 1) up to the zero unit after the 1.
  const char16_t kLong[] = u"abcdefghijklmnop";
  for (std::size_t i = 0; i < 16; ++i) {
    Store16(&file[128 + 2 * i], static_cast<std::uint16_t>(kLong[i]));
  }
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value().language.LongName, u"abcdefghijklmnop\u012C");
  // An odd index has its 8 zero bytes; with the high half of the id
  // non-zero the name runs through the offset (1) to them.
  Store32(&file[160], 0x0007012C);
  head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value().language.LongName,
            u"abcdefghijklmnop\u012C\u0007\u0001");
}

TEST(DecodeHeaderAndNamesTest, IgnoresMagicVersionAndLengths) {
  const Bytes good = WorkedExample();
  Bytes odd = good;
  // Every field the reader ignores gets a value unlike the worked example's. The names still come
  // out the same, and Magic is kept as read.
  Store32(&odd[kMagicOffset], 0x12345678);
  Store32(&odd[kVersionOffset], 99);
  Store64(&odd[kTagNameStringLengthOffset], 0);
  Store64(&odd[kShortNameStringLengthOffset], kMax64);
  Store64(&odd[kLongNameStringLengthOffset], 1);
  Store64(&odd[kNameStoreLengthOffset], 12345);
  Result<HeaderAndNames> a = DecodeHeaderAndNames(good);
  Result<HeaderAndNames> b = DecodeHeaderAndNames(odd);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().language.TagName, b.value().language.TagName);
  EXPECT_EQ(a.value().language.ShortName, b.value().language.ShortName);
  EXPECT_EQ(a.value().language.LongName, b.value().language.LongName);
  EXPECT_EQ(b.value().header.Magic, 0x12345678u);
}

// `file` with the 8 bytes at `offset` set to `value`.
Bytes With(Bytes file, std::size_t offset, std::uint64_t value) {
  Store64(&file[offset], value);
  return file;
}

TEST(DecodeHeaderAndNamesTest, Failures) {
  const Bytes good = WorkedExample();
  auto with = [&good](std::size_t offset, std::uint64_t value) {
    return With(good, offset, value);
  };
  // In "header only", TagName at data offset 0 is file offset 96, exactly the file's size. In
  // "TagName cut", 9 bytes follow it, fewer than the 12 of "en-US" and its zero unit. The last two
  // cases land on 2^63 and on 2^64 - 1 once 96 is added.
  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } kCases[] = {
      {"empty file",
       {},
       "the file ends inside the header: it is 0 bytes "
       "long, the header needs 96."},
      {"40 bytes", Bytes(good.begin(), good.begin() + 40),
       "the file ends inside the header: it is 40 bytes long, the header "
       "needs 96."},
      {"95 bytes", Bytes(good.begin(), good.begin() + 95),
       "the file ends inside the header: it is 95 bytes long, the header "
       "needs 96."},
      {"header only", Bytes(good.begin(), good.begin() + 96),
       "TagName starts at offset 96, past the end of the file at offset 96."},
      {"TagName cut", Bytes(good.begin(), good.begin() + 105),
       "TagName starts at offset 96 and runs past the end of the file at "
       "offset 105 without a zero unit."},
      {"ShortName past the end", with(kShortNameStringPtrOffset, 1000),
       "ShortName starts at offset 1096, past the end of the file at offset "
       "192."},
      {"LongName at 2^63", with(kLongNameStringPtrOffset, k2To63 - 96),
       "LongName would start at offset 9223372036854775808, which is no "
       "valid position (2^63 or more)."},
      {"TagName wraps to 2^64 - 1", with(kTagNameStringPtrOffset, kMax64 - 96),
       "TagName would start at offset 18446744073709551615, which is no "
       "valid position (2^63 or more)."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<HeaderAndNames> head = DecodeHeaderAndNames(c.file);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), c.error);
  }
}

// Every entry of `file` in index order, read the one way the index offers,
// or the error of the first that fails.
Result<std::vector<LocalizationEntry>> DecodeEntries(const Bytes& file,
                                                     const Header& header) {
  using R = Result<std::vector<LocalizationEntry>>;
  Result<EntryIndex> index = EntryIndex::Open(file, header);
  if (!index.ok()) return R::Error(index.error());
  // FirstFailure runs first, so each Read(i).value() below is known to succeed.
  if (std::optional<std::string> failed = index.value().FirstFailure(0, 0)) {
    return R::Error(*failed);
  }
  std::vector<LocalizationEntry> entries;
  for (std::size_t i = 0; i < index.value().count(); ++i) {
    entries.push_back(index.value().Read(i).value());
  }
  return R::Ok(std::move(entries));
}

// Decodes `file` whole, or returns the error.
Result<std::vector<LocalizationEntry>> Entries(const Bytes& file) {
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  if (!head.ok()) {
    return Result<std::vector<LocalizationEntry>>::Error(head.error());
  }
  return DecodeEntries(file, head.value().header);
}

struct Expected {
  std::uint32_t id;
  std::u16string text;
};

void ExpectEntries(const Bytes& file, const std::vector<Expected>& expected) {
  Result<std::vector<LocalizationEntry>> entries = Entries(file);
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries.value().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries.value()[i].LocalizedTextStringId, expected[i].id);
    // Texts stay slices of the file, so here they are decoded from its bytes to compare.
    EXPECT_EQ(LoadUtf16(file.data() + entries.value()[i].Text.offset,
                        entries.value()[i].Text.units),
              expected[i].text);
  }
}

TEST(DecodeEntriesTest, WorkedExample) {
  const Bytes file = WorkedExample();
  Result<std::vector<LocalizationEntry>> entries = Entries(file);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].LocalizedTextStringId, 300u);
  // 178 is the unit after the store's leading empty string at 176.
  EXPECT_EQ(entries.value()[0].Text.offset, kHiOffset);
  EXPECT_EQ(entries.value()[0].Text.units, 2u);
}

TEST(DecodeEntriesTest, EmptyFile) {
  const Bytes file = EmptyFile();
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value().language.LongName, u"english(us)");
  ExpectEntries(file, {});
}

TEST(DecodeEntriesTest, CountIsTheLowHalfTakenAsSigned) {
  // Three records: 300 "Hi", 301 "" (offset 0), 302 "i" (offset 2).
  Bytes file = WorkedExample();
  // 208 bytes: three records at 160, 168 and 176, padding up to 192, and at 192 (NameStorePtr 96)
  // a store of the empty string and "Hi". So offset 1 is "Hi", 0 is "" and 2 is "i".
  file.resize(208);
  std::fill(file.begin() + 160, file.end(), 0);
  const std::uint8_t kIndex[] = {0x2C, 1, 0, 0, 1,    0, 0, 0, 0x2D, 1, 0, 0,
                                 0,    0, 0, 0, 0x2E, 1, 0, 0, 2,    0, 0, 0};
  std::copy(std::begin(kIndex), std::end(kIndex), file.begin() + 160);
  const std::uint8_t kStore[] = {0, 0, 'H', 0, 'i', 0, 0, 0};
  std::copy(std::begin(kStore), std::end(kStore), file.begin() + 192);
  Store64(&file[kNameStorePtrOffset], 96);
  const std::vector<Expected> kAll = {{300, u"Hi"}, {301, u""}, {302, u"i"}};
  // Only the low 32 bits count, taken as signed. 2^32 + 3 reads three entries, 0xFFFFFFFF (-1) and
  // 0x80000000 read none, and a high half of all ones leaves the 2.
  const struct {
    std::uint64_t count;
    std::ptrdiff_t read;
  } kCases[] = {
      {0, 0},
      {1, 1},
      {2, 2},
      {3, 3},
      {(std::uint64_t{1} << 32) + 3, 3},
      {0xFFFFFFFF, 0},  // -1
      {0x80000000, 0},  // the most negative
      {0xFFFFFFFF00000002, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    Store64(&file[kEntryCountOffset], c.count);
    ExpectEntries(file,
                  std::vector<Expected>(kAll.begin(), kAll.begin() + c.read));
  }
}

TEST(DecodeEntriesTest, OffsetsAreDoubledIn32Bits) {
  Bytes file = WorkedExample();
  // 2^31 + 1 doubles to 2^32 + 2, which is 2 in 32 bits: the same as 1.
  Store32(&file[164], 0x80000001);
  ExpectEntries(file, {{300, u"Hi"}});
  Store32(&file[164], 0x80000000);  // like 0: the leading empty string
  ExpectEntries(file, {{300, u""}});
  Store32(&file[164], 2);  // the second unit of "Hi"
  ExpectEntries(file, {{300, u"i"}});
}

TEST(DecodeEntriesTest, IndexAndStoreAreFoundThroughTheirPointers) {
  Bytes file = WorkedExample();
  // Put the store at the ShortName slot ("en") and the index in the
  // 8 zero bytes after the real one, holding id 9 with offset 1 ("n").
  Store64(&file[kNameStorePtrOffset], 16);
  Store64(&file[kEntryIndexPtrOffset], 72);
  Store32(&file[168], 9);
  Store32(&file[172], 1);
  ExpectEntries(file, {{9, u"n"}});
  // Pointers that wrap: the store at file offset 0 (magic "XE" "TL"), read
  // from unit 1.
  Store64(&file[kNameStorePtrOffset], kMax64 - 95);
  ExpectEntries(file, {{9, Units({0x4C54, 0x0004})}});
}

TEST(DecodeEntriesTest, TextRunsToItsZeroUnitPastTheStore) {
  Bytes file = WorkedExample();
  // A store that starts at the header's Tag field and an offset that finds
  // the LongName slot: the text is the name, up to its zero unit.
  Store64(&file[kNameStorePtrOffset], kMax64 - 95 + 8);  // file offset 8
  // Offset 60 doubles to 120 bytes, and 8 + 120 = 128, the LongName slot.
  Store32(&file[164], (128 - 8) / 2);
  ExpectEntries(file, {{300, u"english(us)"}});
}

TEST(DecodeEntriesTest, Failures) {
  const Bytes good = WorkedExample();
  auto with = [&good](std::size_t offset, std::uint64_t value) {
    return With(good, offset, value);
  };
  // Cutting at 181 leaves three bytes of "Hi" from 178 and no zero unit. Cutting at 164 leaves
  // half of the first record.
  Bytes textCut(good.begin(), good.begin() + 181);
  Bytes recordCut(good.begin(), good.begin() + 164);
  // Records 1 and 2 lie in the empty file's store and padding, both zero.
  Bytes hostileCount = EmptyFile();
  Store64(&hostileCount[kEntryCountOffset], 0x7FFFFFFF);
  Bytes noZeroUnit = good;
  // From 182 on, the zero unit after "Hi" and all the padding become 'x', so no zero unit remains.
  std::fill(noZeroUnit.begin() + 182, noZeroUnit.end(), 'x');
  // In "reading on into the store", record 2 is the zero padding at 168: id 0, with "" at 176.
  // Record 3 is the store's own bytes at 176: 00 00 48 00 give id 0x480000 = 4718592, and 69 00 00
  // 00 give offset 105, doubled to 210, so 176 + 210 = 386. In "text at 2^63", the store at 2^63 -
  // 98 + 96, plus 2 bytes for offset 1, reaches 2^63.
  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } kCases[] = {
      {"text cut", textCut,
       "the text of entry 1 (id 300) starts at offset 178 and runs past the "
       "end of the file at offset 181 without a zero unit."},
      {"text without zero unit", noZeroUnit,
       "the text of entry 1 (id 300) starts at offset 178 and runs past the "
       "end of the file at offset 192 without a zero unit."},
      {"record cut", recordCut,
       "the index record of entry 1 starts at offset 160 and runs past the "
       "end of the file at offset 164."},
      {"count beyond the records", hostileCount,
       "the index record of entry 3 starts at offset 176, past the end of "
       "the file at offset 176."},
      {"count beyond the records, reading on into the store",
       with(kEntryCountOffset, 0x7FFFFFFF),
       "the text of entry 3 (id 4718592) starts at offset 386, past the end "
       "of the file at offset 192."},
      {"store past the end", with(kNameStorePtrOffset, 4096),
       "the text of entry 1 (id 300) starts at offset 4194, past the end of "
       "the file at offset 192."},
      {"text at 2^63", with(kNameStorePtrOffset, k2To63 - 96 - 2),
       "the text of entry 1 (id 300) would start at offset "
       "9223372036854775808, which is no valid position (2^63 or more)."},
      {"index at 2^63", with(kEntryIndexPtrOffset, k2To63),
       "the entry index would start at offset 9223372036854775904, which is "
       "no valid position (2^63 or more)."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<LocalizationEntry>> entries = Entries(c.file);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), c.error);
  }
}

// Open checks the index position before it looks at the count, so a count of zero spares only the
// record reads.
TEST(DecodeEntriesTest, IndexPositionIsSetEvenWithNoEntries) {
  Bytes file = WorkedExample();
  Store64(&file[kEntryCountOffset], 0);
  Store64(&file[kEntryIndexPtrOffset], 100000);  // past the end: not read
  EXPECT_TRUE(Entries(file).ok());
  Store64(&file[kEntryIndexPtrOffset], k2To63 - 96);  // can't be set
  EXPECT_FALSE(Entries(file).ok());
}

TEST(DecodeEntriesTest, SharedTextsMayNotAddUpToMoreThanABinHolds) {
  // A 256 KiB file: one text of 65535 units and 16400 records that all point
  // at it, 2^31 bytes of UTF-16 in all. It must fail, not fill memory.
  constexpr std::uint32_t kUnits = 65535;
  constexpr std::uint32_t kRecords = 16400;
  Bytes file = EmptyFile();
  // 16400 records put the store at data offset 131264. The file is 96 + 131264 + 2 + 131070 + 2 =
  // 262434 bytes.
  const std::uint64_t storePtr = 64 + kRecords * 8;
  file.resize(kHeaderSize + storePtr + 2 + 2 * kUnits + 2, 0);
  Store64(&file[kEntryCountOffset], kRecords);
  Store64(&file[kNameStorePtrOffset], storePtr);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    // Each record has its own id but offset 1: the single text after the store's leading empty
    // string.
    Store32(&file[160 + 8 * i], i);
    Store32(&file[164 + 8 * i], 1);
  }
  for (std::uint32_t u = 0; u < kUnits; ++u) {
    file[kHeaderSize + storePtr + 2 + 2 * u] = 'x';
  }
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  Result<std::vector<LocalizationEntry>> entries =
      DecodeEntries(file, head.value().header);
  ASSERT_FALSE(entries.ok());
  // 16384 × 65535 = 1073725440 stays below 2^30 = kMaxTextUnits. Adding entry 16385 makes
  // 1073790975, which reaches the limit.
  EXPECT_EQ(entries.error(),
            "the texts up to entry 16385 add up to more than the 2 GiB a .bin "
            "can hold, so its csv could not be converted back.");
  // One record fewer stays below the limit and reads.
  Header header = head.value().header;
  // The index takes its count from the header passed in, so lowering EntryCount in a copy is
  // enough.
  header.EntryCount = 16384;
  Result<std::vector<LocalizationEntry>> fewer = DecodeEntries(file, header);
  EXPECT_TRUE(fewer.ok()) << fewer.error();
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
