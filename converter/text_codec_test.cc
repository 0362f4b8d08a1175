/*
 * Tests the readers of UTF-16, the measure and encode of zero-terminated texts, the check and mend
 * of UTF-8, UTF-32 reading and the dropping of one unit at either end. Each surrogate case gives
 * its expected UTF-16 by running the expected UTF-8 back through Utf8ToUtf16, so every reader is
 * held to one pair of strings. The exhaustive test holds the quick check of UTF-8 to a round trip
 * through Utf8ToUtf16 and Utf16ToUtf8.
 */
#include "converter/text_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converter/little_endian.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Sized at two bytes a unit before the call, since StoreUtf16 only writes and does not grow the
// vector.
std::vector<std::uint8_t> Utf16Le(std::u16string_view units) {
  std::vector<std::uint8_t> bytes(2 * units.size());
  StoreUtf16(bytes.data(), units);
  return bytes;
}

// Built byte by byte, high byte first, apart from the codec, so the big-endian path of
// Utf16BytesToUtf8 is checked against code of its own.
std::vector<std::uint8_t> Utf16Be(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    bytes.push_back(static_cast<std::uint8_t>(unit));
  }
  return bytes;
}

// The surrogate rule, wherever UTF-16 changes form: a pair is one
// character, any other surrogate becomes U+FFFD, one unit for one.
TEST(TextCodecTest, EveryUtf16ReaderKeepsPairsAndReplacesLoneSurrogates) {
  const struct {
    const char* name;
    std::u16string units;
    std::string utf8;
  } kCases[] = {
      {"ascii", u"ab", "ab"},
      {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lowest and highest pair", u"\xD800\xDC00\xDBFF\xDFFF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"lone high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone high before a letter", u"\xD83Dz", "\xEF\xBF\xBDz"},
      {"lone low", u"\xDE00z", "\xEF\xBF\xBDz"},
      {"low then high", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"U+FFFD itself", u"\uFFFD", "\xEF\xBF\xBD"},
      // Long enough for the four-units-at-a-time paths, lone halves at
      // every place in a word.
      {"lone halves among ascii",
       u"abc\xD83D"
       u"defg\xDE00"
       u"hij",
       "abc\xEF\xBF\xBD"
       "defg\xEF\xBF\xBDhij"},
      {"pair across words",
       u"abc\xD83D\xDE00"
       u"defgh",
       "abc\xF0\x9F\x98\x80"
       "defgh"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Back from UTF-8, each lone surrogate is U+FFFD; the size check holds because replacement is
    // one unit for one, e.g. "low then high" gives two U+FFFD units for its two surrogates.
    const std::u16string mended = Utf8ToUtf16(c.utf8);
    ASSERT_EQ(mended.size(), c.units.size());

    EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
    EXPECT_EQ(MendSurrogates(c.units), mended);
    const std::vector<std::uint8_t> le = Utf16Le(c.units);
    EXPECT_EQ(LoadUtf16(le.data(), c.units.size()), mended);
    EXPECT_EQ(Utf16BytesToUtf8(le, false), c.utf8);
    EXPECT_EQ(Utf16BytesToUtf8(Utf16Be(c.units), true), c.utf8);

    // A text of a .bin: zero-terminated, measured, then encoded.
    std::vector<std::uint8_t> text = Utf16Le(c.units + u'\0');
    // The measure must stop at the appended zero unit, and its UTF-8 count must match the expected
    // bytes exactly, as the output buffer below is sized from it.
    std::optional<Utf16TextMeasure> measure =
        MeasureZeroTerminatedUtf16(text.data(), text.size());
    ASSERT_TRUE(measure.has_value());
    EXPECT_EQ(measure->units, c.units.size());
    EXPECT_EQ(measure->utf8, c.utf8.size());
    // kEncodeStepRoom of slack past the exact size: the encoder stops, not done, when less than
    // that is left before the limit, so with it one call must finish.
    std::string out(c.utf8.size() + kEncodeStepRoom, '\0');
    const Utf8Encoded encoded =
        EncodeZeroTerminatedUtf16(out.data(), out.data() + out.size(),
                                  text.data(), text.data() + text.size());
    EXPECT_TRUE(encoded.done);
    EXPECT_EQ(std::string(out.data(), encoded.d), c.utf8);
  }
}

TEST(TextCodecTest, ZeroTerminatedTextsEndAtAWholeZeroUnit) {
  // 'a' 00 | 00 'b' is no zero unit; the units after it end the text.
  const std::vector<std::uint8_t> text = {'a', 0, 0, 'b', 0, 0};
  std::optional<Utf16TextMeasure> measure =
      MeasureZeroTerminatedUtf16(text.data(), text.size());
  ASSERT_TRUE(measure.has_value());
  EXPECT_EQ(measure->units, 2u);
  // No zero unit before the end, or an odd byte left: nothing.
  EXPECT_FALSE(MeasureZeroTerminatedUtf16(text.data(), 4).has_value());
  EXPECT_FALSE(MeasureZeroTerminatedUtf16(text.data(), 5).has_value());
  // Controls and quotes are flagged; nothing else is.
  for (char16_t unit : {u'\r', u'\n', u'\t', u'"'}) {
    const std::vector<std::uint8_t> flagged =
        Utf16Le(std::u16string{unit, u'x', 0});
    EXPECT_TRUE(MeasureZeroTerminatedUtf16(flagged.data(), flagged.size())
                    ->holdsControlOrQuote)
        << int{unit};
  }
  // Comma, apostrophe, space and é are left unflagged; only units below U+0020 and the double
  // quote count.
  const std::vector<std::uint8_t> plain =
      Utf16Le(std::u16string(u"a,b'c\u00E9 long text") + u'\0');
  EXPECT_FALSE(MeasureZeroTerminatedUtf16(plain.data(), plain.size())
                   ->holdsControlOrQuote);
}

TEST(TextCodecTest, IllFormedUtf8IsCheckedAndMendedAlike) {
  // One U+FFFD per maximal ill-formed subsequence.
  const struct {
    std::string in;
    std::string mended;
  } kCases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                        // cut short
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                      // cut at the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.in.data());
    // The check passes exactly when mending changes nothing, so each case needs no separate
    // expected flag.
    EXPECT_EQ(Utf16LengthIfWellFormed(c.in).has_value(), c.in == c.mended);
    // For "\xE0\x80\xAF", E0 cannot be followed by 80, so E0 alone is a maximal subpart and 80 and
    // AF are stray continuation bytes: three U+FFFD; "\xF0\x9F\x98" cut at the end is one subpart,
    // one U+FFFD.
    EXPECT_EQ(MendUtf8({p, c.in.size()}), c.mended);
  }
}

TEST(TextCodecTest, TheCheckAcceptsExactlyWhatDecodesWithoutReplacement) {
  // Every sequence of up to three of these bytes, and of four that starts
  // with a four-byte lead, behind eight ASCII bytes and alone: the quick
  // check must agree with decoding.
  const std::uint8_t kBytes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                 0xA0, 0xBF, 0xC1, 0xC2, 0xE0, 0xED,
                                 0xF0, 0xF4, 0xF5, 0xFF};
  // The list grows while it is walked by index, breadth first, so each text gains every one-byte
  // extension; an index stays good across push_back where an iterator would not. Only three-byte
  // texts led by F0, F4, F5 or FF are extended, which gives 4 * 16 * 16 * 16 = 16384 four-byte
  // texts.
  std::vector<std::string> texts = {""};
  for (std::size_t begin = 0; begin < texts.size(); ++begin) {
    if (texts[begin].size() == 4) break;
    if (texts[begin].size() == 3 &&
        static_cast<std::uint8_t>(texts[begin][0]) < 0xF0) {
      continue;
    }
    for (std::uint8_t b : kBytes) {
      texts.push_back(texts[begin] + static_cast<char>(b));
    }
  }
  for (const std::string& base : texts) {
    // Each text is tried alone and after eight ASCII bytes, so the same bytes are checked at two
    // offsets.
    for (const std::string& text : {base, "abcdefgh" + base}) {
      // None of kBytes is EF, so a U+FFFD in the output can only come from a replacement: the
      // round trip gives the text back just when nothing was replaced.
      const bool decodes = Utf16ToUtf8(Utf8ToUtf16(text)) == text;
      ASSERT_EQ(Utf16LengthIfWellFormed(text).has_value(), decodes)
          << testing::PrintToString(text);
    }
  }
}

TEST(TextCodecTest, Utf32ValuesOutOfRangeOrCutShort) {
  const std::vector<std::uint8_t> le = {0x41, 0,    0,    0,     // A
                                        0x00, 0xD8, 0,    0,     // surrogate
                                        0x00, 0x00, 0x11, 0x00,  // > U+10FFFF
                                        0x00, 0xF6, 0x01, 0x00,  // U+1F600
                                        0x42, 0};                // cut short
  // A, then U+FFFD for the surrogate and for 0x110000, F0 9F 98 80 for U+1F600, and one U+FFFD for
  // the two bytes left over.
  EXPECT_EQ(Utf32BytesToUtf8(le, false),
            "A\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(CodeUnitTest, DropFirstAndLastUnit) {
  EXPECT_EQ(DropFirstUnit("#en").rest, "en");
  // é is two bytes but one unit, so both bytes go.
  EXPECT_EQ(DropFirstUnit("\xC3\xA9x").rest, "x");
  EXPECT_EQ(DropFirstUnit("").rest, "");
  // The emoji is two units: dropping the first takes all four bytes and leaves its low half, which
  // only the flag can tell.
  FirstUnitDropped astral = DropFirstUnit(
      "\xF0\x9F\x98\x80"
      "7");
  EXPECT_EQ(astral.rest, "7");
  EXPECT_TRUE(astral.loneLowSurrogate);

  EXPECT_EQ(DropLastUnit("ab\"").rest, "ab");
  EXPECT_EQ(DropLastUnit("a\xE2\x82\xAC").rest, "a");
  // The euro sign is one unit of the basic plane, so no half stays behind.
  EXPECT_FALSE(DropLastUnit("a\xE2\x82\xAC").loneHighSurrogate);
  LastUnitDropped last = DropLastUnit("a\xF0\x9F\x98\x80");
  EXPECT_EQ(last.rest, "a");
  EXPECT_TRUE(last.loneHighSurrogate);

  // a, é and € are one unit each and the emoji two: 5.
  EXPECT_EQ(Utf16LengthIfWellFormed("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            5u);
  // Every mix and alignment of the four sequence lengths.
  const std::string kPieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC",
                                 "\xF0\x9F\x98\x80"};
  std::string text;
  for (int i = 0; i < 200; ++i) {
    // The index runs 0, 3, 2, 1, 0, 0, ... so lengths mix and fall at every offset; the count is
    // checked at each prefix.
    text += kPieces[(i * 7 + i / 5) % 4];
    ASSERT_EQ(Utf16LengthIfWellFormed(text), Utf8ToUtf16(text).size()) << i;
  }
  EXPECT_EQ(Utf16ToUtf8(u"a\xD83D"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
