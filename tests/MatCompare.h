/*
 * mat_difference recurses through records, record arrays and cells, and stops at the first
 * difference. It extends the path MATLAB-style: "(e)" 1-based for an element of a multi-record
 * array, ".name" for a field, "{i}" 1-based for a cell, and "[i]" 0-based for a numeric element.
 * Kind and stored shape are checked before contents at every level.
 */
#pragma once
// Compares two MATLAB values field by field: kinds, stored shapes and texts exactly, numbers to a
// relative tolerance (NaN equals NaN). Gives the path of the first difference, or "" when none.

#include "dulo/io/MatFile.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace dulo::test {

inline std::string mat_difference(const MatValue& a, const MatValue& b, const std::string& path,
                                  double rel_tol = 1e-12) {
  if (a.kind() != b.kind())
    return path + ": kinds differ";
  // Empty values count as equal whatever their stored dims, e.g. 0×0 against 1×0.
  if (a.stored_dims() != b.stored_dims() && !(a.numel() == 0 && b.numel() == 0))
    return path + ": shapes differ";
  switch (a.kind()) {
    case MatValue::Kind::Text:
      return a.as_text() == b.as_text() ? "" : path + ": '" + a.as_text() + "' != '" + b.as_text() + "'";
    case MatValue::Kind::Record:
    case MatValue::Kind::RecordArray: {
      const auto& ra = a.as_records();
      const auto& rb = b.as_records();
      if (ra.size() != rb.size())
        return path + ": record counts differ";
      for (std::size_t e = 0; e < ra.size(); ++e) {
        const std::string p = ra.size() == 1 ? path : path + "(" + std::to_string(e + 1) + ")";
        if (ra[e].size() != rb[e].size())
          return p + ": field counts differ";
        // Fields are compared by position, so the same names in another order are reported as a
        // difference.
        for (std::size_t f = 0; f < ra[e].fields().size(); ++f) {
          const auto& [na, va] = ra[e].fields()[f];
          const auto& [nb, vb] = rb[e].fields()[f];
          if (na != nb)
            return p + ": field " + na + " where " + nb;
          if (std::string d = mat_difference(va, vb, p + "." + na, rel_tol); !d.empty())
            return d;
        }
      }
      return "";
    }
    case MatValue::Kind::Cell: {
      const auto& ca = a.as_cells();
      const auto& cb = b.as_cells();
      if (ca.size() != cb.size())
        return path + ": cell counts differ";
      for (std::size_t i = 0; i < ca.size(); ++i)
        if (std::string d = mat_difference(ca[i], cb[i], path + "{" + std::to_string(i + 1) + "}",
                                           rel_tol);
            !d.empty())
          return d;
      return "";
    }
    default: {
      const auto& da = a.data();
      const auto& db = b.data();
      if (da.size() != db.size())
        return path + ": sizes differ";
      for (std::size_t i = 0; i < da.size(); ++i) {
        const double x = da[i], y = db[i];
        if (std::isnan(x) && std::isnan(y))
          continue;
        if (x == y)
          continue;
        // The tolerance is relative to the larger magnitude: 1 and 1 + 1e-13 pass, but a nonzero
        // value against 0 always fails. Equal infinities pass through the == test, while NaN
        // against a number fails because the NaN comparison is false.
        if (!(std::abs(x - y) <= rel_tol * std::max(std::abs(x), std::abs(y))))
          return path + "[" + std::to_string(i) + "]: " + std::to_string(x) + " != " +
                 std::to_string(y);
      }
      return "";
    }
  }
}

}  // namespace dulo::test
