#pragma once
// One list made of the lists that were filled apart, kept where they are: a file read in
// pieces on several threads is not copied into one array to be read once more.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace tarvik::cad {

template <typename T>
class PieceList {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends a whole list as a piece of its own; empty lists are dropped.
  void append_piece(std::vector<T>&& piece) {
    if (piece.empty()) return;
    starts_.push_back(size_);
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
  }
  void push_back(T&& item) {
    if (pieces_.empty()) {
      starts_.push_back(0);
      pieces_.emplace_back();
    }
    pieces_.back().push_back(std::move(item));
    ++size_;
  }
  void clear() {
    std::vector<std::vector<T>>().swap(pieces_);
    std::vector<std::size_t>().swap(starts_);
    size_ = 0;
  }

  T& operator[](std::size_t i) {
    const std::size_t k = piece_of(i);
    return pieces_[k][i - starts_[k]];
  }
  const T& operator[](std::size_t i) const { return const_cast<PieceList&>(*this)[i]; }

  // Calls f(i, item) for items from .. to - 1, in order.
  template <typename F>
  void visit(std::size_t from, std::size_t to, F&& f) {
    if (from >= to) return;
    for (std::size_t k = piece_of(from); k < pieces_.size() && starts_[k] < to; ++k) {
      std::vector<T>& p = pieces_[k];
      const std::size_t base = starts_[k];
      const std::size_t end = std::min(p.size(), to - base);
      for (std::size_t j = from > base ? from - base : 0; j < end; ++j) f(base + j, p[j]);
    }
  }
  template <typename F>
  void visit(std::size_t from, std::size_t to, F&& f) const {
    const_cast<PieceList&>(*this).visit(from, to, [&](std::size_t i, const T& item) { f(i, item); });
  }

  template <typename Item, typename Pieces>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;
    Iterator() = default;
    Iterator(Pieces* pieces, std::size_t piece) : pieces_(pieces), piece_(piece) {}
    Item& operator*() const { return (*pieces_)[piece_][at_]; }
    Item* operator->() const { return &**this; }
    Iterator& operator++() {
      if (++at_ == (*pieces_)[piece_].size()) {
        ++piece_;
        at_ = 0;
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const { return piece_ == o.piece_ && at_ == o.at_; }

   private:
    Pieces* pieces_ = nullptr;
    std::size_t piece_ = 0, at_ = 0;  // pieces are never empty
  };
  using iterator = Iterator<T, std::vector<std::vector<T>>>;
  using const_iterator = Iterator<const T, const std::vector<std::vector<T>>>;
  iterator begin() { return {&pieces_, 0}; }
  iterator end() { return {&pieces_, pieces_.size()}; }
  const_iterator begin() const { return {&pieces_, 0}; }
  const_iterator end() const { return {&pieces_, pieces_.size()}; }

 private:
  std::size_t piece_of(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  }

  std::vector<std::vector<T>> pieces_;
  std::vector<std::size_t> starts_;  // index of each piece's first item
  std::size_t size_ = 0;
};

}  // namespace tarvik::cad
