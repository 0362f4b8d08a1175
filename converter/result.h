// A value or an error message: what the pure core hands back to the edge.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_RESULT_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_RESULT_H_

#include <optional>
#include <string>
#include <utility>

namespace Velmora_Tandrell_Bin_Converter {

// Usage:
//   Result<Bytes> r = CsvToBin(...);
//   if (!r.ok()) return Result<X>::Error(r.error());
//   Use(r.value());
template <class T>
class Result {
 public:
  static Result Ok(T value) {
    Result r;
    r.value_.emplace(std::move(value));
    return r;
  }
  static Result Error(std::string message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  // REQUIRES: ok()
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // Empty when ok().
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// For operations that produce nothing but may fail.
struct Nothing {};
using Status = Result<Nothing>;
inline Status OkStatus() { return Status::Ok(Nothing{}); }

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_RESULT_H_
