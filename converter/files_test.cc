/*
 * Tests the file layer against a real folder, one per test: reads through ReadWholeFile, writes
 * through ReplacingFile and WriteFileInPieces, and checks both the target's bytes and that no new
 * file is left beside it. The fixture's helpers Put, Get and Names set up and inspect that folder,
 * and ForNewAndExistingTarget runs one check against a missing target and then an existing one.
 * The shared loops ReadUntilEnd, WriteAllAt and TryNewFileNames are tested apart, with lambdas
 * standing in for the platform's calls that do only a little at a time or fail on a chosen call.
 */
#include "converter/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/files_internal.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FileLayerTest : public testing::Test {
 protected:
  // The folder is named after the test, so no two tests share one; remove_all first clears what a
  // crashed earlier run left.
  void SetUp() override {
    const testing::TestInfo* info =
        testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              (std::string("converter-files-") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(const std::string& name) const {
    return (folder_ / name).string();
  }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every entry counts, so a new file left behind shows as an extra name; sorted, so it compares
  // with a vector literal.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `check` for a new target `name` and for one that holds `old`,
  // telling it whether the target was there.
  void ForNewAndExistingTarget(
      const std::string& name, const std::string& old,
      const std::function<void(bool targetExisted)>& check) const {
    // The target is removed and, on the second pass, put back each time; after a fatal failure in
    // the first pass the second is skipped, as an ASSERT inside `check` only returns from the
    // lambda.
    for (bool exists : {false, true}) {
      SCOPED_TRACE(exists ? "existing target" : "new target");
      fs::remove(folder_ / name);
      if (exists) Put(name, old);
      check(exists);
      if (HasFatalFailure()) return;
    }
  }

  // The folder holds the target `name` as it was, and nothing else.
  void ExpectTargetAsItWas(const std::string& name, const std::string& old,
                           bool targetExisted) const {
    if (targetExisted) {
      EXPECT_EQ(Get(name), old);
      EXPECT_EQ(Names(), std::vector<std::string>{name});
    } else {
      EXPECT_TRUE(Names().empty());
    }
  }

  fs::path folder_;
};

// A view, not a copy: `text` must outlive the span, which literals and the test's own strings do.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(FileLayerTest, ReadWholeFileGivesEveryByte) {
  // 300000 bytes is less than the 4 MiB piece of the POSIX read, so the large case is read as one
  // piece: (300000 - 1) / 4194304 + 1 = 1.
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 7 + i / 251);
  }
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {{"empty", ""}, {"one byte", "x"}, {"large", content}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Put("in", c.content);
    Result<FileBytes> read = ReadWholeFile(PathOf("in"));
    ASSERT_TRUE(read.ok()) << read.error();
    std::span<const std::uint8_t> bytes = read.value().bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
  }
}

TEST_F(FileLayerTest, ReadBytesOutliveTheResultTheyCameFrom) {
  Put("in", "kept");
  FileBytes kept;
  {
    Result<FileBytes> read = ReadWholeFile(PathOf("in"));
    ASSERT_TRUE(read.ok());
    // The moved FileBytes carries the owner of the memory, so the span stays valid after `read` is
    // gone; removing the file then shows the bytes are a copy of their own.
    kept = std::move(read.value());
  }
  fs::remove(folder_ / "in");
  std::span<const std::uint8_t> bytes = kept.bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
}

TEST_F(FileLayerTest, ReadingAMissingFileOrAFolderFails) {
  Result<FileBytes> missing = ReadWholeFile(PathOf("none"));
  ASSERT_FALSE(missing.ok());
  // ENOENT gets its own wording, "no such file", in place of the system's message.
  EXPECT_EQ(missing.error(),
            "Cannot read \"" + PathOf("none") + "\": no such file.");
  Result<FileBytes> folder = ReadWholeFile(folder_.string());
  ASSERT_FALSE(folder.ok());
  // For a folder only the path in the message is checked, since the reason depends on the
  // platform's call.
  EXPECT_NE(folder.error().find(folder_.string()), std::string::npos);
}

TEST_F(FileLayerTest, CommittedPiecesReplaceTheTargetWhateverTheirOrder) {
  Put("out", "an old and longer content");
  Result<ReplacingFile> file = ReplacingFile::Create(PathOf("out"));
  ASSERT_TRUE(file.ok()) << file.error();
  // Written back to front, with a gap that must read as zeros.
  ASSERT_TRUE(file.value().WriteAt(8, AsBytes("world")).ok());
  ASSERT_TRUE(file.value().WriteAt(0, AsBytes("hello")).ok());
  EXPECT_EQ(Get("out"), "an old and longer content");  // not yet replaced
  ASSERT_TRUE(file.value().Commit().ok());
  EXPECT_EQ(Get("out"), std::string("hello\0\0\0world", 13));
  EXPECT_EQ(Names(), std::vector<std::string>{"out"});
}

TEST_F(FileLayerTest, AnUncommittedFileLeavesNothingAndTheTargetAsItWas) {
  ForNewAndExistingTarget("out", "old", [&](bool targetExisted) {
    {
      Result<ReplacingFile> file = ReplacingFile::Create(PathOf("out"));
      ASSERT_TRUE(file.ok()) << file.error();
      ASSERT_TRUE(file.value().WriteAt(0, AsBytes("half of it")).ok());
      // A failure after this point drops the file without Commit().
    }
    ExpectTargetAsItWas("out", "old", targetExisted);
  });
}

TEST_F(FileLayerTest, AFileMovedOnKeepsItsTempAndLosesItOnce) {
  Put("out", "old");
  {
    Result<ReplacingFile> file = ReplacingFile::Create(PathOf("out"));
    ASSERT_TRUE(file.ok());
    ReplacingFile moved = std::move(file.value());
    ASSERT_TRUE(moved.WriteAt(0, AsBytes("new")).ok());
    // Assigned over, an uncommitted file goes like a destroyed one.
    Result<ReplacingFile> other = ReplacingFile::Create(PathOf("out"));
    ASSERT_TRUE(other.ok());
    // Three names: the target and one new file for each ReplacingFile.
    EXPECT_EQ(Names().size(), 3u);
    // The assignment destroys `other`'s Temp, whose destructor removes its uncommitted file,
    // leaving two names.
    other.value() = std::move(moved);
    EXPECT_EQ(Names().size(), 2u);
    ASSERT_TRUE(other.value().Commit().ok());
  }
  EXPECT_EQ(Get("out"), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"out"});
}

TEST_F(FileLayerTest, NoNewFileInAMissingFolder) {
  const std::string path = PathOf("none/out");
  Result<ReplacingFile> file = ReplacingFile::Create(path);
  ASSERT_FALSE(file.ok());
  // Only the start is checked, since the reason is the system's message for a missing folder.
  EXPECT_EQ(file.error().rfind("Cannot write \"" + path + "\": ", 0), 0u)
      << file.error();
  // The missing folder is not made as a side effect.
  EXPECT_TRUE(Names().empty());
}

// Runs a test from another current folder and goes back when it ends.
class CurrentFolder {
 public:
  // The current folder belongs to the whole process, so a test that changes it affects any thread
  // running meanwhile.
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(before_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

TEST_F(FileLayerTest, TheNewFileLiesInTheTargetsFolder) {
  fs::create_directories(folder_ / "sub");
  CurrentFolder here(folder_);
  // Only regular files count, so "sub" itself is not listed when `folder_` is the folder checked.
  auto filesIn = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  };
  // Absolute and relative targets, and one with no folder in its path.
  const struct {
    std::string path;
    fs::path folder;
  } kCases[] = {{PathOf("sub/out"), folder_ / "sub"},
                {"sub/out", folder_ / "sub"},
                {"out", folder_}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    fs::remove(c.folder / "out");
    Result<ReplacingFile> file = ReplacingFile::Create(c.path);
    ASSERT_TRUE(file.ok()) << file.error();
    std::vector<std::string> names = filesIn(c.folder);
    // The target was removed first, so the one file is the new one, under its own name.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0], "out");
    ASSERT_TRUE(file.value().Commit().ok());
    EXPECT_EQ(filesIn(c.folder), std::vector<std::string>{"out"});
  }
}

TEST_F(FileLayerTest, ATargetNamedAsLongAsTheFileSystemAllowsIsWritten) {
  // 255 bytes is the longest name on Linux, 255 UTF-16 units on Windows.
  const std::string name(255, 'n');
  ForNewAndExistingTarget(name, "an old and longer content", [&](bool) {
    Result<ReplacingFile> file = ReplacingFile::Create(PathOf(name));
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file.value().WriteAt(0, AsBytes("new")).ok());
    ASSERT_TRUE(file.value().Commit().ok());
    EXPECT_EQ(Get(name), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{name});
  });
}

TEST_F(FileLayerTest, PiecesFromManyThreadsInAnyOrderMakeTheCommittedFile) {
  const std::string old(5000, 'o');
  Put("out", old);
  std::vector<std::string> pieces;
  std::vector<std::uint64_t> offsets;
  std::string expected;
  for (std::size_t i = 0; i < 200; ++i) {
    // Piece lengths run 1 to 13 and lie end to end: 15 full rounds of 91 bytes plus 1+2+3+4+5 make
    // 1380 bytes, shorter than the old 5000, so a leftover tail would show.
    pieces.emplace_back(1 + i % 13, static_cast<char>('a' + i % 26));
    offsets.push_back(expected.size());
    expected += pieces.back();
  }
  Status written = WriteFileInPieces(
      PathOf("out"), expected.size(), [&](const PieceSink& sink) {
        // All threads at once, each writing every fourth piece, last first.
        constexpr std::size_t kThreads = 4;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            // Thread t takes k = t, t+4, ... and writes piece 199 - k, so each thread goes back to
            // front and all four together write every piece once.
            for (std::size_t k = t; k < pieces.size(); k += kThreads) {
              const std::size_t i = pieces.size() - 1 - k;
              if (!sink(offsets[i], AsBytes(pieces[i])).ok()) ++failures;
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0);
        // Checked inside `write`, before it returns, when the commit has not yet happened.
        EXPECT_EQ(Get("out"), old);  // replaced only once `write` returns
        return OkStatus();
      });
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(Get("out"), expected);
  EXPECT_EQ(Names(), std::vector<std::string>{"out"});
}

TEST_F(FileLayerTest, AFailedWriteInPiecesLeavesTheTargetAsItWas) {
  ForNewAndExistingTarget("out", "old", [&](bool targetExisted) {
    Status written =
        WriteFileInPieces(PathOf("out"), 100, [](const PieceSink& sink) {
          EXPECT_TRUE(sink(0, AsBytes("half of it")).ok());
          return Status::Error("Text 7 is broken.");
        });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Text 7 is broken.");
    ExpectTargetAsItWas("out", "old", targetExisted);
  });
}

TEST_F(FileLayerTest, WriteInPiecesPassesOnTheErrorOfTheNewFile) {
  fs::create_directories(folder_ / "folder");
  // A missing folder and a target that is a folder are both refused by Create; the size 0 is never
  // used.
  for (const char* name : {"none/out", "folder"}) {
    SCOPED_TRACE(name);
    const std::string path = PathOf(name);
    Result<ReplacingFile> direct = ReplacingFile::Create(path);
    ASSERT_FALSE(direct.ok());
    bool called = false;
    Status written = WriteFileInPieces(path, 0, [&called](const PieceSink&) {
      called = true;
      return OkStatus();
    });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), direct.error());
    EXPECT_EQ(written.error().rfind("Cannot write \"" + path + "\": ", 0), 0u);
    EXPECT_FALSE(called);
  }
  // Neither failure left a new file behind.
  EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

// The loops the platforms run their calls in, with calls that do a little
// at a time, as a pipe or an interrupted call may.

TEST(ReadUntilEndTest, GathersEveryReadWhateverTheExpectedSize) {
  std::string content(1000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 13 + i / 7);
  }
  // Expected sizes below, at and above the 1000 bytes there are, against reads of 1, 7 or 4096
  // bytes at most.
  for (std::size_t expectedSize : {0u, 1u, 999u, 1000u, 5000u}) {
    for (std::size_t most : {1u, 7u, 4096u}) {
      SCOPED_TRACE(std::to_string(expectedSize) + " expected, at most " +
                   std::to_string(most) + " a read");
      std::size_t at = 0;
      Result<FileBytes> read = ReadUntilEnd(
          expectedSize, [&](std::uint8_t* buffer, std::size_t room) {
            // A zero room would make the callback return 0, which the loop takes as the end.
            EXPECT_GT(room, 0u);
            // Once `content` is used up, n is 0, which ends the read.
            std::size_t n = std::min({room, most, content.size() - at});
            std::copy_n(content.data() + at, n, buffer);
            at += n;
            return Result<std::size_t>::Ok(n);
          });
      ASSERT_TRUE(read.ok()) << read.error();
      std::span<const std::uint8_t> bytes = read.value().bytes();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    }
  }
}

TEST(ReadUntilEndTest, StopsAtTheFirstErrorAndPassesItOn) {
  int calls = 0;
  Result<FileBytes> read =
      ReadUntilEnd(2, [&](std::uint8_t* buffer, std::size_t) {
        // Two bytes fill the expected size, yet only a 0 marks the end, so a third call comes; its
        // error wins over the bytes already read.
        if (++calls == 3) return Result<std::size_t>::Error("Cannot read x.");
        buffer[0] = 'a';
        return Result<std::size_t>::Ok(1);
      });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Cannot read x.");
  EXPECT_EQ(calls, 3);
}

TEST(WriteAllAtTest, WritesEveryByteAtItsPlaceAFewAtATime) {
  std::string file(20, '.');
  std::vector<std::uint64_t> offsets;
  auto writeThree = [&](std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) {
    offsets.push_back(offset);
    // At most three bytes a call: "abcdefgh" at 5 goes as "abc" at 5, "def" at 8 and "gh" at 11.
    std::size_t n = std::min<std::size_t>(bytes.size(), 3);
    std::copy_n(bytes.begin(), n, file.data() + offset);
    return Result<std::size_t>::Ok(n);
  };
  ASSERT_TRUE(WriteAllAt(5, AsBytes("abcdefgh"), writeThree).ok());
  EXPECT_EQ(file, ".....abcdefgh.......");
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{5, 8, 11}));

  offsets.clear();
  Status failed = WriteAllAt(
      0, AsBytes("abcdefgh"),
      [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        // The second call, at offset 3, fails before reaching writeThree, so only offset 0 is
        // recorded.
        if (offset > 0) return Result<std::size_t>::Error("Cannot write x.");
        return writeThree(offset, bytes);
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Cannot write x.");
  EXPECT_EQ(offsets, std::vector<std::uint64_t>{0});
}

TEST(TryNewFileNamesTest, OffersFreshNamesOfOneLengthUntilOneIsNotTaken) {
  std::vector<std::string> names;
  TryNewFileNames(0x89abcdef, [&](const std::string& name) {
    names.push_back(name);
    return names.size() < 3;  // the first two are taken
  });
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The process id, then the serial, as 16 hex digits.
    ASSERT_EQ(name.size(), 31u);
    // ".converter-" is 11 characters, then the id's 8 hex digits up to 19, 8 more for the serial
    // up to 27, and ".tmp": 31 in all.
    EXPECT_EQ(name.substr(0, 19), ".converter-89abcdef");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 19), 27u);
    EXPECT_EQ(name.substr(27), ".tmp");
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);

  int calls = 0;
  // Every name reported as taken: the loop stops after 100 offers.
  TryNewFileNames(1, [&](const std::string&) { return ++calls < 1000; });
  EXPECT_EQ(calls, 100);
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
