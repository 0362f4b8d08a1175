#include "converter/entry_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "converter/csv_reader.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

const std::string kDuplicateSeven =
    "Duplicate LocalizedTextId '7' found. Please correct your localization "
    "file.";

TEST(ParseEntryLineTest, Table) {
  const EntryStatus kSkip = EntryStatus::kSkipped;
  const EntryStatus kOk = EntryStatus::kAccepted;
  const EntryStatus kBad = EntryStatus::kBadId;
  const EntryStatus kTwice = EntryStatus::kSeparatorTwice;
  const EntryStatus kZero = EntryStatus::kZeroInText;
  const struct {
    std::string line;
    EntryStatus status;
    std::int64_t number;
    std::string text;
    std::size_t units;
  } kCases[] = {
      {R"("5","Hi")", kOk, 5, "Hi", 2},
      {R"("5","")", kOk, 5, "", 0},
      {R"("5",")", kOk, 5, "", 0},
      {R"("5","abc)", kOk, 5, "ab", 2},
      {R"(X5",")"
       "a\"",
       kOk, 5, "a", 1},
      {R"(5","a")", kBad, 0, "", 0},
      {R"(" 12 ","x")", kOk, 12, "x", 1},
      {R"("-7","x")", kOk, -7, "x", 1},
      {R"("+7","x")", kOk, 7, "x", 1},
      {R"("- 7","x")", kBad, 0, "", 0},
      {R"("007","x")", kOk, 7, "x", 1},
      {R"("2147483647","x")", kOk, 2147483647, "x", 1},
      {R"("-2147483648","x")", kOk, -2147483648LL, "x", 1},
      // What the other direction writes for ids with the top bit set.
      {R"("2147483648","x")", kOk, 2147483648LL, "x", 1},
      {R"("4294967295","x")", kOk, 4294967295LL, "x", 1},
      {R"("4294967296","x")", kBad, 0, "", 0},
      {R"("","x")", kBad, 0, "", 0},
      {R"(","x")", kBad, 0, "", 0},
      {R"("5x","y")", kBad, 0, "", 0},
      {std::string("\"5\0\0\",\"x\"", 9), kOk, 5, "x", 1},
      {R"("5","He said "hi"")", kOk, 5, R"(He said "hi")", 12},
      {R"("5",","x")", kOk, 5, R"(,"x)", 3},  // comma quote opens the text
      {R"("5","a","b")", kTwice, 0, "", 0},
      {R"("5","a",")", kTwice, 0, "", 0},
      {R"(","",")", kTwice, 0, "", 0},
      {"", kSkip, 0, "", 0},
      {"5,Hi", kSkip, 0, "", 0},
      {R"("5", "x")", kSkip, 0, "", 0},
      {"LocalizedTextId,Text", kSkip, 0, "", 0},
      {std::string("\"5\",\"a\0b\"", 10), kZero, 0, "", 0},
      // The dropped last character may be U+0000.
      {std::string("\"5\",\"ab\0", 8), kOk, 5, "ab", 2},
      {"\"5\",\"\xF0\x9F\x98\x80\"", kOk, 5, "\xF0\x9F\x98\x80", 2},
      // Dropping the last code unit of a pair leaves its high half: U+FFFD.
      {"\"5\",\"a\xF0\x9F\x98\x80", kOk, 5, "a", 2},
      // The first character's low half stays in the id: no number.
      {"\xF0\x9F\x98\x80"
       "5\",\"x\"",
       kBad, 0, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EntryLine parsed = ParseEntryLine(c.line);
    EXPECT_EQ(parsed.status, c.status);
    if (c.status != kOk) continue;
    EXPECT_EQ(parsed.number, c.number);
    EXPECT_EQ(parsed.entry.id, static_cast<std::uint32_t>(c.number));
    EXPECT_EQ(parsed.entry.text, c.text);
    EXPECT_EQ(parsed.entry.units, c.units);
  }
  EXPECT_TRUE(
      ParseEntryLine("\"5\",\"a\xF0\x9F\x98\x80").entry.loneHighSurrogate);
  EXPECT_FALSE(
      ParseEntryLine("\"5\",\"a\xF0\x9F\x98\x80\"").entry.loneHighSurrogate);
}

TEST(EntryLineErrorTest, NamesTheLine) {
  EXPECT_EQ(EntryLineError(R"("abc","x")", EntryStatus::kBadId, 12),
            R"(Line 12: LocalizedTextId "abc" is not a valid number.)");
  EXPECT_EQ(EntryLineError(R"(","x")", EntryStatus::kBadId, 7),
            R"(Line 7: LocalizedTextId "" is not a valid number.)");
  EXPECT_EQ(EntryLineError("\xF0\x9F\x98\x80"
                           "5\",\"x\"",
                           EntryStatus::kBadId, 7),
            "Line 7: LocalizedTextId \"\xEF\xBF\xBD"
            "5\" is not a valid number.");
  EXPECT_EQ(EntryLineError(R"("5","a","b")", EntryStatus::kSeparatorTwice, 9),
            "Line 9: an entry line may hold \",\" only once, between the id "
            "and the text.");
  EXPECT_EQ(EntryLineError("", EntryStatus::kZeroInText, 8),
            "Line 8: the text may not hold the character U+0000.");
}

// Six header lines, then `entries`, each line ended by CR LF.
std::string Csv(const std::vector<std::string>& entries) {
  std::string text =
      "#1\r\n#2\r\n#en-US\r\n#en\r\n#x\r\nLocalizedTextId,Text\r\n";
  for (const std::string& line : entries) text += line + "\r\n";
  return text;
}

// The accepted entries of `text` in line order, with the chunks their texts
// may view.
struct Parsed {
  TextEntryChunks chunks;
  std::vector<TextEntry> entries;
};

Result<Parsed> Parse(std::string_view text, unsigned threads = 0,
                     std::size_t blockBytes = kEntryBlockBytes) {
  Result<TextEntryChunks> chunks =
      ParseEntryLines(text, ReadHeadLines(text).bodyStart, threads, blockBytes);
  if (!chunks.ok()) return Result<Parsed>::Error(chunks.error());
  Parsed parsed{std::move(chunks.value()), {}};
  for (const TextEntryChunk& chunk : parsed.chunks) {
    parsed.entries.insert(parsed.entries.end(), chunk.entries.begin(),
                          chunk.entries.end());
  }
  return Result<Parsed>::Ok(std::move(parsed));
}

// One thread with blocks of the program's size, and blocks of a few bytes,
// which start inside lines and inside CR LF, on several threads.
struct ParseRun {
  unsigned threads;
  std::size_t blockBytes;
};
constexpr ParseRun kRuns[] = {
    {1, kEntryBlockBytes}, {4, 1}, {3, 2}, {8, 7}, {0, 64}};

TEST(ParseEntryLinesTest, AcceptedLinesInLineOrder) {
  EXPECT_TRUE(Parse(Csv({})).value().entries.empty());
  // Entry-shaped header lines are never entries.
  std::string six;
  for (int i = 0; i < 6; ++i) six += "\"1\",\"x\"\n";
  EXPECT_TRUE(Parse(six).value().entries.empty());

  const std::string csv = Csv({R"("9","nine")", "", R"("-1","")", "skipped",
                               R"("3","three")", R"("7", "b")", R"("7","a")"});
  for (const ParseRun& run : kRuns) {
    SCOPED_TRACE(testing::Message() << run.threads << " " << run.blockBytes);
    Result<Parsed> entries = Parse(csv, run.threads, run.blockBytes);
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries.value().entries.size(), 4u);
    const std::pair<std::uint32_t, std::string> kWant[] = {
        {9, "nine"}, {0xFFFFFFFF, ""}, {3, "three"}, {7, "a"}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(entries.value().entries[i].id, kWant[i].first);
      EXPECT_EQ(entries.value().entries[i].text, kWant[i].second);
    }
  }
}

TEST(ParseEntryLinesTest, EveryLineEndEndsALineWhereverTheBlocksCut) {
  // CR LF, lone CR, LF and LF CR (two ends), and a last line without one.
  const std::string csv =
      "#1\r#2\n#en-US\r\n#en\n\r#x\rLocalizedTextId,Text\n"
      "\"1\",\"a\"\r\n\"2\",\"b\"\r\"3\",\"c\"\n\n\"4\",\"d\"\n\r"
      "\"5\",\"e\"";
  for (const ParseRun& run : kRuns) {
    SCOPED_TRACE(testing::Message() << run.threads << " " << run.blockBytes);
    Result<Parsed> entries = Parse(csv, run.threads, run.blockBytes);
    ASSERT_TRUE(entries.ok()) << entries.error();
    std::string seen;
    for (const TextEntry& entry : entries.value().entries) {
      seen += std::to_string(entry.id) + std::string(entry.text);
    }
    // "#en\n\r" ends line 4 and an empty line 5: the column line is the
    // sixth only after that, so "1","a" is the seventh line and counts.
    EXPECT_EQ(seen, "1a2b3c4d5e");
  }
}

TEST(ParseEntryLinesTest, IllFormedLinesAreMendedAsTheWholeTextWouldBe) {
  // A lone continuation byte, a sequence cut short and an overlong form,
  // each one U+FFFD; the last character of a text is dropped whole.
  const std::string csv =
      Csv({"\"1\",\"a\x80"
           "b\"",
           "\"2\",\"\xE2\x82\"", "\"3\",\"\xC0\xAFz\xE2\"", "\"\x80\",\"x\""});
  for (const ParseRun& run : kRuns) {
    SCOPED_TRACE(testing::Message() << run.threads << " " << run.blockBytes);
    Result<Parsed> entries = Parse(csv, run.threads, run.blockBytes);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(),
              "Line 10: LocalizedTextId \"\xEF\xBF\xBD\" is not a valid "
              "number.");
    entries = Parse(Csv({"\"1\",\"a\x80"
                         "b\"",
                         "\"2\",\"\xE2\x82\"", "\"3\",\"\xC0\xAFz\xE2\""}),
                    run.threads, run.blockBytes);
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries.value().entries.size(), 3u);
    EXPECT_EQ(entries.value().entries[0].text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(entries.value().entries[0].units, 3u);
    EXPECT_EQ(entries.value().entries[1].text,
              "\xEF\xBF\xBD");  // then the quote
    EXPECT_EQ(entries.value().entries[2].text,
              "\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
  }
}

TEST(ParseEntryLinesTest, ALineIsCheckedWholeWhereverTheBlocksCutIt) {
  // One text of 3 MiB of euro signs, three bytes each, so block starts fall
  // inside characters; a bad byte turns its character into replacements.
  const std::string kEuro = "\xE2\x82\xAC";
  const std::string R = "\xEF\xBF\xBD";
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) text += kEuro;
  const struct {
    std::size_t at;
    char byte;
    std::string becomes;  // what the euro sign at `at` reads as
  } kCases[] = {
      {0, 'a', "a" + R + R},
      {1048575, 'a', "a" + R + R},
      {1048575, '\xF0', R + R + R},
      {2097150, '\xC2', "\xC2\x82" + R},  // C2 82 is U+0082
      {3145722, 'a', "a" + R + R},        // the last character but one
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    std::string bad = text;
    bad[c.at] = c.byte;
    std::string want = text;
    want.replace(c.at, 3, c.becomes);
    // The last euro sign is the character the closing quote would be.
    want.resize(want.size() - kEuro.size());
    const std::string csv = Csv({"\"1\",\"" + bad});
    Result<Parsed> entries = Parse(csv);
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries.value().entries.size(), 1u);
    EXPECT_TRUE(entries.value().entries[0].text ==
                want);  // no 3 MiB dump on failure
  }
}

TEST(ParseEntryLinesTest, DuplicatesWrittenDifferently) {
  const struct {
    std::vector<std::string> lines;
    std::string error;
  } kCases[] = {
      {{R"("7","a")", R"("007","b")"}, kDuplicateSeven},
      {{R"("7","a")", R"("+7","b")"}, kDuplicateSeven},
      {{R"("+7","a")", R"(" 7","b")"}, kDuplicateSeven},
      {{R"("7","a")", "x y", R"("7","a")"}, kDuplicateSeven},
      {{R"("-7","a")", R"("-7","b")"},
       "Duplicate LocalizedTextId '-7' found. Please correct your "
       "localization file."},
      // One 32-bit pattern, printed as the later line wrote it.
      {{R"("-1","a")", R"("4294967295","b")"},
       "Duplicate LocalizedTextId '4294967295' found. Please correct your "
       "localization file."},
      {{R"("4294967295","a")", R"("-1","b")"},
       "Duplicate LocalizedTextId '-1' found. Please correct your "
       "localization file."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines[0] + " " + c.lines[1]);
    for (unsigned threads : {1u, 4u}) {
      Result<Parsed> entries = Parse(Csv(c.lines), threads, 7);
      ASSERT_FALSE(entries.ok());
      EXPECT_EQ(entries.error(), c.error);
    }
  }
}

TEST(ParseEntryLinesTest, TheFailingLineNearestTheTopIsReported) {
  const struct {
    std::vector<std::string> lines;
    std::string error;
  } kCases[] = {
      // Lines 7..: the bad id on line 9 comes before the duplicate on 10.
      {{R"("7","a")", R"("8","a")", R"("x","a")", R"("7","a")"},
       R"(Line 9: LocalizedTextId "x" is not a valid number.)"},
      {{R"("7","a")", R"("7","a")", R"("x","a")"}, kDuplicateSeven},
      {{R"("7","a")", R"("1","a","b")", R"("x","a")", R"("7","a")"},
       "Line 8: an entry line may hold \",\" only once, between the id and "
       "the text."},
      {{R"("7","a")", std::string("\"8\",\"\0\"", 7), R"("7","a")"},
       "Line 8: the text may not hold the character U+0000."},
  };
  for (const auto& c : kCases) {
    for (unsigned threads : {1u, 4u}) {
      Result<Parsed> entries = Parse(Csv(c.lines), threads, 7);
      ASSERT_FALSE(entries.ok());
      EXPECT_EQ(entries.error(), c.error);
    }
  }
}

// Many lines with distinct ids in random order, some skipped.
std::vector<std::string> ManyLines(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint32_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) {
    ids[i] = static_cast<std::uint32_t>(i * 2654435761u);
  }
  std::mt19937 random(seed);
  std::shuffle(ids.begin(), ids.end(), random);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 97 == 0) lines.push_back("not an entry");
    lines.push_back("\"" + std::to_string(ids[i]) + "\",\"t" +
                    std::to_string(i) + "\"");
  }
  return lines;
}

TEST(ParseEntryLinesTest, OneThreadAndManyGiveTheSameEntries) {
  std::vector<std::string> lines = ManyLines(50000, 1);
  const std::string csv = Csv(lines);
  Result<Parsed> one = Parse(csv, 1);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one.value().entries.size(), 50000u);
  for (unsigned threads : {2u, 3u, 8u, 16u, 0u}) {
    SCOPED_TRACE(threads);
    Result<Parsed> many = Parse(csv, threads, 4096);
    ASSERT_TRUE(many.ok()) << many.error();
    ASSERT_EQ(many.value().entries.size(), one.value().entries.size());
    for (std::size_t i = 0; i < one.value().entries.size(); ++i) {
      ASSERT_EQ(many.value().entries[i].id, one.value().entries[i].id);
      ASSERT_EQ(many.value().entries[i].text.data(),
                one.value().entries[i].text.data());
      ASSERT_EQ(many.value().entries[i].units, one.value().entries[i].units);
    }
  }
}

TEST(ParseEntryLinesTest, OneThreadAndManyReportTheSameDuplicate) {
  std::vector<std::string> lines = ManyLines(50000, 2);
  // Repeat ids of late lines early and often, so that threads race on them;
  // the id whose second occurrence comes first is 11, at entry line 40000.
  lines[30000] = R"("11","first")";
  lines[40000] = R"("11","second")";
  lines[40001] = R"("011","third")";
  lines[45000] = R"("12","first")";
  lines[45001] = R"("x12","bad id")";
  lines[49000] = R"("12","second")";
  lines.insert(lines.begin(), R"("12","zeroth")");
  const std::string kWant =
      "Duplicate LocalizedTextId '11' found. Please correct your localization "
      "file.";
  const std::string csv = Csv(lines);
  for (int round = 0; round < 10; ++round) {
    for (unsigned threads : {1u, 2u, 8u, 0u}) {
      Result<Parsed> entries = Parse(csv, threads, 4096);
      ASSERT_FALSE(entries.ok());
      EXPECT_EQ(entries.error(), kWant) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
