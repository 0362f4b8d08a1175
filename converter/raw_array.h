// An array whose memory is not initialised when it is made: the threads that
// fill it make each element in place, and so touch its memory first. For a
// large array that first touch costs more than filling it, and one thread
// zero-filling it up front would do it alone.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_RAW_ARRAY_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_RAW_ARRAY_H_

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace Velmora_Tandrell_Bin_Converter {

template <class T>
class RawArray {
  // Elements are never destroyed one by one.
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  RawArray() = default;
  // Room for `capacity` elements, none of them made yet.
  explicit RawArray(std::size_t capacity)
      : data_(static_cast<T*>(::operator new(capacity * sizeof(T)))) {}

  // Makes element `i` from `value`. REQUIRES: i < capacity.
  void Make(std::size_t i, const T& value) { new (data_.get() + i) T(value); }
  // Declares the first `size` elements made. REQUIRES: they are.
  void SetSize(std::size_t size) { size_ = size; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  struct Release {
    void operator()(T* data) const { ::operator delete(data); }
  };
  std::unique_ptr<T, Release> data_;
  std::size_t size_ = 0;
};

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_RAW_ARRAY_H_
