#pragma once
// Numbers as the dialogs show them: fixed decimals, right-aligned in a field of a given width
// (as printf's "%W.Df"), so that columns of a table line up. NaN shows as "nan".

#include "dulo/numeric/format.h"

#include <QString>

namespace dulo::gui::dialog_text {

inline QString fixed(double value, int width, int decimals) {
  return QString::fromStdString(dulo::format_fixed(value, decimals))
      .rightJustified(width, QLatin1Char(' '));
}

}  // namespace dulo::gui::dialog_text
