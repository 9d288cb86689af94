#pragma once
// Dense arrays used throughout Dulo.
//
// Per-ensemble and per-cell quantities are column-major double arrays with one column per
// ensemble and one row per depth cell (or beam, or velocity component), so that the cells of
// one ensemble are contiguous. NaN marks a missing value; boolean arrays of the same shape
// mark validity. Quantities with a third dimension (4 beams x cells x ensembles, 9 validity
// rows x cells x ensembles) use Array3.

#include <Eigen/Core>

#include <cstddef>
#include <limits>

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
template <typename T>
class Array3 {
 public:
  using Slice = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, Eigen::Dynamic>>;
  using ConstSlice = Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, Eigen::Dynamic>>;

  Array3() = default;
  Array3(Index slices, Index rows, Index cols, T fill = T{})
      : n_slices_(slices),
        n_rows_(rows),
        n_cols_(cols),
        data_(slices * rows * cols) {
    advise_huge_pages(data_.data(), static_cast<std::size_t>(data_.size()) * sizeof(T));
    data_.setConstant(fill);
  }

  Index slices() const { return n_slices_; }
  Index rows() const { return n_rows_; }
  Index cols() const { return n_cols_; }
  bool empty() const { return data_.size() == 0; }

  Slice operator()(Index k) {
    return Slice(data_.data() + k * n_rows_ * n_cols_, n_rows_, n_cols_);
  }
  ConstSlice operator()(Index k) const {
    return ConstSlice(data_.data() + k * n_rows_ * n_cols_, n_rows_, n_cols_);
  }
  T& operator()(Index k, Index r, Index c) { return data_(offset(k, r, c)); }
  const T& operator()(Index k, Index r, Index c) const { return data_(offset(k, r, c)); }

  void fill(T value) { data_.setConstant(value); }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }

  // Exact element-wise equality of shape and values (NaN never equals NaN).
  friend bool operator==(const Array3& a, const Array3& b) {
    return a.n_slices_ == b.n_slices_ && a.n_rows_ == b.n_rows_ && a.n_cols_ == b.n_cols_ &&
           (a.data_ == b.data_).all();
  }

 private:
  Index offset(Index k, Index r, Index c) const { return (k * n_cols_ + c) * n_rows_ + r; }
  Index n_slices_ = 0;
  Index n_rows_ = 0;
  Index n_cols_ = 0;
  Eigen::Array<T, Eigen::Dynamic, 1> data_;
};

using Array3d = Array3<double>;
using Array3b = Array3<bool>;

}  // namespace dulo
