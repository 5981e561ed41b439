#pragma once
// A short list kept in place and a longer one on the heap. Most entities are lines of two
// points (four numbers) or arcs of five numbers; a heap block for each of some hundred
// thousand costs more time and memory than the numbers themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarvik::cad {

template <typename T, std::size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallList() = default;
  SmallList(std::initializer_list<T> items) { assign(items.begin(), items.size()); }
  SmallList(const std::vector<T>& items) { assign(items.data(), items.size()); }
  SmallList(const SmallList& other) { assign(other.data(), other.size_); }
  SmallList(SmallList&& other) noexcept { take(other); }
  SmallList& operator=(const SmallList& other) {
    if (this != &other) {
      SmallList copy(other);
      take(copy);
    }
    return *this;
  }
  SmallList& operator=(SmallList&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_ ? heap_.get() : inline_; }
  const T* data() const { return heap_ ? heap_.get() : inline_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size_ - 1]; }

 private:
  void assign(const T* items, std::size_t count) {
    heap_.reset();
    if (count > N) heap_ = std::make_unique_for_overwrite<T[]>(count);
    std::copy(items, items + count, data());
    size_ = static_cast<std::uint32_t>(count);
  }
  void take(SmallList& other) noexcept {
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    if (!heap_) std::copy(other.inline_, other.inline_ + size_, inline_);
    other.size_ = 0;
  }

  std::uint32_t size_ = 0;
  T inline_[N];
  std::unique_ptr<T[]> heap_;
};

}  // namespace tarvik::cad
