#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Takes typed values off the front of a fuzz input; an exhausted input gives zeros and empty texts,
// so that every input means something.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  template <typename T>
  T bits() {
    unsigned char raw[sizeof(T)] = {};
    const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    std::memcpy(raw, data_, n);
    data_ += n;
    size_ -= n;
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

  // A text of up to `limit` bytes: its length comes first.
  std::string text(std::size_t limit = 255) {
    const std::size_t wanted = byte() % (limit + 1);
    const std::size_t n = wanted < size_ ? wanted : size_;
    std::string out(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return out;
  }

  // Everything left.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};
