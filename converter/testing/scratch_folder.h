// A fresh folder for a test, made the current folder while the test runs,
// and removed afterwards with everything in it; and the check that a
// conversion run there fails as it should.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_TESTING_SCRATCH_FOLDER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_TESTING_SCRATCH_FOLDER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// A path to convert and the error it must end with.
struct ConversionError {
  const char* path;
  std::string error;
};

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : before_(std::filesystem::current_path()),
        folder_(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  ~ScratchFolder() {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(folder_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  template <class Bytes>
  void Put(const std::string& name, const Bytes& bytes) const {
    std::filesystem::create_directories((folder_ / name).parent_path());
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Runs `convert` on each path, which must fail with its error and leave
  // the folder as it was.
  void ExpectErrors(
      const std::function<Status(const std::string& path)>& convert,
      std::initializer_list<ConversionError> cases) const {
    const std::vector<std::string> before = Files();
    for (const ConversionError& c : cases) {
      SCOPED_TRACE(c.path);
      Status converted = convert(c.path);
      ASSERT_FALSE(converted.ok());
      EXPECT_EQ(converted.error(), c.error);
      EXPECT_EQ(Files(), before);
    }
  }

  // Every file below the folder, as relative paths with "/", sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder_)) {
      if (entry.is_regular_file()) {
        names.push_back(
            entry.path().lexically_relative(folder_).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path before_;
  std::filesystem::path folder_;
};

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_TESTING_SCRATCH_FOLDER_H_
