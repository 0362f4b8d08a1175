#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "converter/files.h"
#include "converter/files_internal.h"
#include "converter/utf8_windows.h"
#include "gtest/gtest.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Copies each char of `text` as one byte with no terminator, so "2nd" gives three bytes.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Replaces the file at `path` with `bytes` as the converter writes its
// output: a new file, committed over the target.
Status Replace(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Runs Create, WriteAt offset 0, then Commit, and returns the first failure. When the write
  // fails, Commit is never reached.
  Result<ReplacingFile> file = ReplacingFile::Create(path);
  if (!file.ok()) return Status::Error(file.error());
  Status written = file.value().WriteAt(0, bytes);
  if (!written.ok()) return written;
  return file.value().Commit();
}

TEST(AbsoluteFolderOfTest, NormalisesAsWindowsDoes) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"D:\\loc\\de.csv", "D:\\loc"},
      {"D:/loc/de.csv", "D:\\loc"},
      {"D:\\loc\\.\\sub\\..\\de.csv", "D:\\loc"},
      {"D:\\loc\\\\de.csv", "D:\\loc"},
      {"D:\\a\\b\\..\\..\\..\\de.csv", "D:\\"},
      // A root folder keeps its backslash.
      {"D:\\de.csv", "D:\\"},
      {"D:/de.csv", "D:\\"},
      {"\\\\server\\share\\loc\\de.csv", "\\\\server\\share\\loc"},
      {"D:\\Übersetzung\\日本\\de.csv", "D:\\Übersetzung\\日本"},
      // "\\.\" paths are normalised like plain ones.
      {"\\\\.\\D:\\loc/x/../de.csv", "\\\\.\\D:\\loc"},
      // "\\?\" and "\??\" paths reach the file system as they are: only
      // "\" separates, "." and ".." are names, and the root keeps its "\".
      {"\\\\?\\D:\\loc\\de.csv", "\\\\?\\D:\\loc"},
      {"\\\\?\\D:\\de.csv", "\\\\?\\D:\\"},
      {"\\\\?\\D:\\loc/de.csv", "\\\\?\\D:\\"},
      {"\\\\?\\D:\\loc\\..\\de.csv", "\\\\?\\D:\\loc\\.."},
      {"\\\\?\\UNC\\server\\share\\loc\\de.csv",
       "\\\\?\\UNC\\server\\share\\loc"},
      {"\\\\?\\UNC\\server\\share\\de.csv", "\\\\?\\UNC\\server\\share"},
      {"\\\\?\\Volume{0a1b}\\loc\\de.csv", "\\\\?\\Volume{0a1b}\\loc"},
      {"\\\\?\\Volume{0a1b}\\de.csv", "\\\\?\\Volume{0a1b}\\"},
      {"\\??\\D:\\loc\\de.csv", "\\??\\D:\\loc"},
  };
  for (const Case& c : cases) {
    Result<std::string> folder = AbsoluteFolderOf(c.path);
    ASSERT_TRUE(folder.ok()) << c.path << ": " << folder.error();
    EXPECT_EQ(folder.value(), c.folder) << c.path;
  }
}

TEST(AbsoluteFolderOfTest, RelativePathsStartAtTheCurrentFolder) {
  wchar_t current[MAX_PATH];
  // When the buffer is large enough, the returned length excludes the terminator, so the wstring
  // holds just the path.
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::string expected = Narrow(std::wstring(current, length));
  while (expected.size() > 3 && expected.back() == '\\') expected.pop_back();
  for (const char* path : {"de.csv", ".\\de.csv", "sub/../de.csv"}) {
    Result<std::string> folder = AbsoluteFolderOf(path);
    ASSERT_TRUE(folder.ok()) << path << ": " << folder.error();
    EXPECT_EQ(folder.value(), expected) << path;
  }
}

TEST(ExtendedLengthPathTest, FullNormalAndPrefixed) {
  wchar_t current[MAX_PATH];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::wstring here(current, length);
  // Ends `here` in a backslash so a relative name can be appended directly.
  if (here.back() != L'\\') here += L'\\';
  // Past MAX_PATH, where the prefix matters.
  std::wstring deep;
  std::wstring deepShown;
  // Each piece is 30 characters, so twelve give 360, well past MAX_PATH's 260.
  for (int i = 0; i < 12; ++i) {
    deep += L"a-folder-of-thirty-characters/";
    deepShown += L"a-folder-of-thirty-characters\\";
  }
  struct Case {
    std::wstring path;
    std::wstring extended;
  };
  const Case cases[] = {
      {L"D:\\loc\\de.bin", L"\\\\?\\D:\\loc\\de.bin"},
      {L"D:/loc/./x/../de.bin", L"\\\\?\\D:\\loc\\de.bin"},
      {L"D:\\de.bin", L"\\\\?\\D:\\de.bin"},
      {L"de.bin", L"\\\\?\\" + here + L"de.bin"},
      {L"sub/../out/de.bin", L"\\\\?\\" + here + L"out\\de.bin"},
      {L"\\\\server\\share\\loc\\de.bin",
       L"\\\\?\\UNC\\server\\share\\loc\\de.bin"},
      {L"//server/share/loc/../de.bin", L"\\\\?\\UNC\\server\\share\\de.bin"},
      {L"D:/" + deep + L"de.bin", L"\\\\?\\D:\\" + deepShown + L"de.bin"},
      // Already in a device form: taken as it is, "." and ".." included.
      {L"\\\\?\\D:\\loc\\..\\de.bin", L"\\\\?\\D:\\loc\\..\\de.bin"},
      {L"\\\\?\\UNC\\server\\share\\de.bin",
       L"\\\\?\\UNC\\server\\share\\de.bin"},
      {L"\\\\.\\D:\\de.bin", L"\\\\.\\D:\\de.bin"},
      {L"\\??\\D:\\loc\\..\\de.bin", L"\\??\\D:\\loc\\..\\de.bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedLengthPath(c.path), c.extended) << Narrow(c.path);
  }
}

TEST(SubfolderPathTest, SeparatorAsThePathsFormTakesIt) {
  struct Case {
    const char* folder;
    const char* subfolder;
  };
  const Case cases[] = {
      {"D:\\loc", "D:\\loc/out/"},
      {"D:\\", "D:\\/out/"},
      {"\\\\server\\share", "\\\\server\\share/out/"},
      {"\\\\.\\D:\\loc", "\\\\.\\D:\\loc/out/"},
      {"\\\\?\\D:\\loc", "\\\\?\\D:\\loc\\out\\"},
      {"\\\\?\\D:\\", "\\\\?\\D:\\out\\"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\out\\"},
      {"\\??\\D:\\loc", "\\??\\D:\\loc\\out\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubfolderPath(c.folder, "out"), c.subfolder) << c.folder;
  }
}

// A fresh folder with non-ASCII letters in its name, removed afterwards.
class FilesTest : public testing::Test {
 protected:
  // GetTempPathW's result ends in a backslash. The process id and test name keep concurrent runs
  // and tests apart, and "Ü" makes every path non-ASCII.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    DWORD length = ::GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(length, 0u);
    dir_ = Narrow(std::wstring(temp, length)) + "converter-Ü-" +
           std::to_string(::GetCurrentProcessId()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    // CreateDirectoryW fails if the folder already exists, so a leftover from an earlier run stops
    // the test here.
    ASSERT_TRUE(::CreateDirectoryW(Widen(dir_).c_str(), nullptr));
  }
  void TearDown() override {
    // Attributes are reset first because a read-only file can block remove_all. Errors are ignored
    // so cleanup never fails a test.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Root(), ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(Root(), ignored);
  }

  // The folder in extended-length form, so that what lies past MAX_PATH
  // in it is listed and removed too.
  std::filesystem::path Root() const { return L"\\\\?\\" + Widen(dir_); }

  // Joins with a backslash, so names under the fixture are always in plain form.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  std::string Read(const std::string& name) const {
    Result<FileBytes> file = ReadWholeFile(Path(name));
    // A failed read yields "<error>" instead of failing, so the comparison that follows shows the
    // reason.
    if (!file.ok()) return "<" + file.error() + ">";
    auto bytes = file.value().bytes();
    return std::string(bytes.begin(), bytes.end());
  }

  // Lists every file and folder below the root, recursively, relative to it and sorted, so tests
  // can compare exact trees.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Root())) {
      // By text: lexically_relative takes "\\?" for a server's name.
      names.push_back(
          Narrow(entry.path().wstring().substr(Root().wstring().size() + 1)));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(FilesTest, WritesAndReadsBackUnderNonAsciiNames) {
  // The mixed separators and trailing "/" must still give three nested folders.
  ASSERT_TRUE(CreateFolders(Path("ä\\日本/out/")).ok());
  std::string file = "ä\\日本\\out\\ß-\U0001F600.bin";
  ASSERT_TRUE(Replace(Path(file), Bytes("first")).ok());
  EXPECT_EQ(Read(file), "first");
  // A longer file is replaced whole: nothing of its old bytes remains, and
  // no temporary file is left beside it.
  ASSERT_TRUE(Replace(Path(file), Bytes("2nd")).ok());
  EXPECT_EQ(Read(file), "2nd");
  // The tree must hold just the folders and the file, with no temporary file from either replace.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"ä", "ä\\日本", "ä\\日本\\out",
                                      "ä\\日本\\out\\ß-\U0001F600.bin"}));
}

// A file named in each form the system takes, past MAX_PATH: its folders
// made, the file written, replaced and read back through that form.
TEST_F(FilesTest, WritesAndReadsInEveryPathFormPastMaxPath) {
  std::string deep;
  // Each piece is 30 characters, so ten add 300 and push every form past MAX_PATH.
  for (int i = 0; i < 10; ++i) deep += "\\a-folder-of-thirty-characters";
  // Each form writes below its own subfolder "0", "1" or "2", so the three runs never share a
  // file.
  const std::string forms[] = {"", "\\\\?\\", "\\??\\"};
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const std::string out = forms[i] + Path(std::to_string(i)) + deep + "\\out";
    // Guards the premise: if the temporary folder were short enough to fit, the test would not
    // reach past MAX_PATH.
    ASSERT_GT(Widen(out).size(), std::size_t{MAX_PATH});
    const std::string file = out + "\\en-US.bin";
    ASSERT_TRUE(CreateFolders(out + "\\").ok()) << out;
    ASSERT_TRUE(Replace(file, Bytes("first")).ok()) << file;
    Status replaced = Replace(file, Bytes("2nd"));
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    Result<FileBytes> read = ReadWholeFile(file);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(
        std::string(read.value().bytes().begin(), read.value().bytes().end()),
        "2nd")
        << file;
  }
  // After the replaces, no ".tmp" file may remain anywhere in the tree.
  for (const std::string& name : Names()) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

TEST_F(FilesTest, WritesAnEmptyFile) {
  // An empty span must still create the file, with zero bytes.
  ASSERT_TRUE(Replace(Path("empty.bin"), {}).ok());
  EXPECT_EQ(Read("empty.bin"), "");
}

TEST_F(FilesTest, ReadErrorsNameTheFile) {
  // Makes a folder named like a file, so that reading it must be refused.
  ASSERT_TRUE(CreateFolders(Path("folder.csv")).ok());
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {Path("missing.csv"), "no such file"},
      {Path("no-folder\\x.csv"), "no such file"},
      {Path("folder.csv"), "it is a folder"},
  };
  for (const Case& c : cases) {
    Result<FileBytes> file = ReadWholeFile(c.path);
    ASSERT_FALSE(file.ok()) << c.path;
    // Each message quotes the path exactly as given, then the reason, then a full stop.
    EXPECT_EQ(file.error(), "Cannot read \"" + c.path + "\": " + c.why + ".");
  }
}

TEST_F(FilesTest, ReadsAFileThatAnotherReaderHoldsOpen) {
  ASSERT_TRUE(Replace(Path("open.csv"), Bytes("text")).ok());
  // This handle shares reading only. Under Windows' sharing rules, the read below succeeds only if
  // its own open asks for no write or delete access.
  HANDLE reader = ::CreateFileW(Widen(Path("open.csv")).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read("open.csv"), "text");
  ::CloseHandle(reader);
}

TEST_F(FilesTest, ReadOnlyTargetIsLeftAlone) {
  ASSERT_TRUE(Replace(Path("old.bin"), Bytes("old")).ok());
  // Replace must fail on a read-only target and leave its content, and the folder, unchanged.
  ASSERT_TRUE(::SetFileAttributesW(Widen(Path("old.bin")).c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  Status written = Replace(Path("old.bin"), Bytes("new"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Cannot write \"" + Path("old.bin") + "\": it is read-only.");
  EXPECT_EQ(Read("old.bin"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
}

// A replaced file's hidden and system attributes stay; a target that did
// not exist is made plain, whatever its new file was called before the
// rename (Wine shows a name that starts with "." as hidden). Wine keeps the
// archive attribute on every file, so that one is not checked here.
TEST_F(FilesTest, ReplacedFileKeepsItsHiddenAndSystemAttributes) {
  constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
  constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
  struct Case {
    std::string name;
    // Zero means the case first writes nothing, so Replace creates the file.
    DWORD before;  // 0: no target
    DWORD after;   // of kHidden | kSystem
  };
  const Case cases[] = {
      {"new.bin", 0, 0},
      {"plain.bin", FILE_ATTRIBUTE_NORMAL, 0},
      {"hidden.bin", kHidden, kHidden},
      {"system.bin", kSystem, kSystem},
      {"both.bin", kHidden | kSystem, kHidden | kSystem},
  };
  for (const Case& c : cases) {
    // Writes an "old" file and gives it the case's attributes before the replace under test.
    if (c.before != 0) {
      ASSERT_TRUE(Replace(Path(c.name), Bytes("old")).ok());
      ASSERT_TRUE(::SetFileAttributesW(Widen(Path(c.name)).c_str(), c.before));
    }
    Status written = Replace(Path(c.name), Bytes("new"));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(Read(c.name), "new");
    const DWORD attributes = ::GetFileAttributesW(Widen(Path(c.name)).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.name;
    // Masks out every attribute but hidden and system, so others the system adds do not matter.
    EXPECT_EQ(attributes & (kHidden | kSystem), c.after) << c.name;
  }
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"both.bin", "hidden.bin", "new.bin",
                                      "plain.bin", "system.bin"}));
}

TEST_F(FilesTest, TargetHeldOpenByAnotherProgramIsLeftAlone) {
  ASSERT_TRUE(Replace(Path("held.bin"), Bytes("old")).ok());
  // Opened without sharing, as an editor that locks its file does.
  HANDLE holder =
      ::CreateFileW(Widen(Path("held.bin")).c_str(), GENERIC_READ, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Status written = Replace(Path("held.bin"), Bytes("new"));
  ::CloseHandle(holder);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Cannot write \"" + Path("held.bin") +
                                 "\": another program is using it.");
  EXPECT_EQ(Read("held.bin"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"held.bin"});
}

TEST_F(FilesTest, FolderInPlaceOfTheTargetIsAnError) {
  // Makes a folder at the very path the file should take.
  ASSERT_TRUE(CreateFolders(Path("out\\en-US.bin")).ok());
  Status written = Replace(Path("out\\en-US.bin"), Bytes("x"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Cannot write \"" + Path("out\\en-US.bin") + "\": it is a folder.");
}

TEST_F(FilesTest, CreateFoldersReusesAndRefuses) {
  // Making an existing folder, or one of its parents, again must succeed.
  ASSERT_TRUE(CreateFolders(Path("a\\b")).ok());
  EXPECT_TRUE(CreateFolders(Path("a\\b")).ok());
  EXPECT_TRUE(CreateFolders(Path("a")).ok());
  ASSERT_TRUE(Replace(Path("file"), Bytes("x")).ok());
  // A file where the folder, or one of its parents, should be.
  for (const std::string& folder : {Path("file"), Path("file\\sub/")}) {
    Status created = CreateFolders(folder);
    ASSERT_FALSE(created.ok()) << folder;
    EXPECT_EQ(created.error(), "Cannot create the folder \"" + folder +
                                   "\": a file of that name is in the way.");
  }
  EXPECT_EQ(Read("file"), "x");
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
