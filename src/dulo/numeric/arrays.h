#pragma once
// Dense arrays used throughout Dulo.
//
// Per-ensemble and per-cell quantities are column-major double arrays with one column per
// ensemble and one row per depth cell (or beam, or velocity component), so that the cells of
// one ensemble are contiguous. NaN marks a missing value; boolean arrays of the same shape
// mark validity. Quantities with a third dimension (4 beams x cells x ensembles, 9 validity
// rows x cells x ensembles) use Array3.

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace dulo {

using ArrayXd = Eigen::ArrayXd;
using ArrayXXd = Eigen::ArrayXXd;
using ArrayXb = Eigen::Array<bool, Eigen::Dynamic, 1>;
using ArrayXXb = Eigen::Array<bool, Eigen::Dynamic, Eigen::Dynamic>;
using ArrayXi = Eigen::ArrayXi;
using Index = Eigen::Index;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void advise_huge_pages(void* p, std::size_t bytes);  // numeric/memory.h

// A stack of equally shaped 2-D slices: slice k is a rows x cols column-major array, and the
// slices lie one after the other in memory. vel(beam) is the cells x ensembles array of one beam.
// Large stacks (a long transect's profiles) are placed on huge-page boundaries, which makes
// filling them several times faster.
template <typename T>
class Array3 {
 public:
  using Slice = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, Eigen::Dynamic>>;
  using ConstSlice = Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, Eigen::Dynamic>>;

  Array3() = default;
  Array3(Index slices, Index rows, Index cols, T fill = T{})
      : n_slices_(slices), n_rows_(rows), n_cols_(cols), buf_(allocate(slices * rows * cols)) {
    std::fill_n(buf_.get(), size(), fill);
  }
  Array3(const Array3& o)
      : n_slices_(o.n_slices_), n_rows_(o.n_rows_), n_cols_(o.n_cols_), buf_(allocate(o.size())) {
    std::copy_n(o.buf_.get(), size(), buf_.get());
  }
  Array3(Array3&&) noexcept = default;
  Array3& operator=(const Array3& o) {
    if (this != &o)
      *this = Array3(o);
    return *this;
  }
  Array3& operator=(Array3&&) noexcept = default;
  ~Array3() = default;

  Index slices() const { return n_slices_; }
  Index rows() const { return n_rows_; }
  Index cols() const { return n_cols_; }
  Index size() const { return n_slices_ * n_rows_ * n_cols_; }
  bool empty() const { return size() == 0; }

  Slice operator()(Index k) { return Slice(buf_.get() + k * n_rows_ * n_cols_, n_rows_, n_cols_); }
  ConstSlice operator()(Index k) const {
    return ConstSlice(buf_.get() + k * n_rows_ * n_cols_, n_rows_, n_cols_);
  }
  T& operator()(Index k, Index r, Index c) { return buf_[offset(k, r, c)]; }
  const T& operator()(Index k, Index r, Index c) const { return buf_[offset(k, r, c)]; }

  void fill(T value) { std::fill_n(buf_.get(), size(), value); }
  T* data() { return buf_.get(); }
  const T* data() const { return buf_.get(); }

  // Exact element-wise equality of shape and values (NaN never equals NaN).
  friend bool operator==(const Array3& a, const Array3& b) {
    if (a.n_slices_ != b.n_slices_ || a.n_rows_ != b.n_rows_ || a.n_cols_ != b.n_cols_)
      return false;
    for (Index i = 0; i < a.size(); ++i)
      if (!(a.buf_[static_cast<std::size_t>(i)] == b.buf_[static_cast<std::size_t>(i)]))
        return false;
    return true;
  }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<T[], Free>;

  static Buffer allocate(Index n) {
    if (n <= 0)
      return Buffer();
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t align = bytes >= 2 * kHuge ? kHuge : 64;
    const std::size_t rounded = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (p == nullptr)
      throw std::bad_alloc();
    advise_huge_pages(p, rounded);
    return Buffer(static_cast<T*>(p));
  }
  std::size_t offset(Index k, Index r, Index c) const {
    return static_cast<std::size_t>((k * n_cols_ + c) * n_rows_ + r);
  }

  Index n_slices_ = 0;
  Index n_rows_ = 0;
  Index n_cols_ = 0;
  Buffer buf_;
};

using Array3d = Array3<double>;
using Array3b = Array3<bool>;

}  // namespace dulo
