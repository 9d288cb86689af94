#pragma once
// Numbers and times as the window's tables show them. Independent of the desktop's locale: a
// decimal comma never appears, and a missing value reads "nan" (never "-nan").

#include <QString>
#include <QTableWidgetItem>

#include <cmath>
#include <optional>

namespace dulo::gui {

// printf's "%<width>.<decimals>f", right-aligned in at least `width` characters.
inline QString fmt(double value, int width, int decimals) {
  if (std::isnan(value)) return QStringLiteral("nan").rightJustified(width);
  if (std::isinf(value)) return QString(value > 0 ? "inf" : "-inf").rightJustified(width);
  return QString::asprintf("%*.*f", width, decimals, value);
}

// Seconds since 1970-01-01 UTC as the clock time "hh:mm:ss" of UTC; empty when unknown.
QString utc_clock(double serial_seconds);

// A transect's name: its file name without the last four characters (the extension).
QString transect_name(const std::string& file_name);

// Reads a whole text as a number in the C locale, surrounding blanks ignored. No value for
// empty or non-numeric text, and none for "nan" and infinities: a physical input must be finite.
std::optional<double> parse_finite(const QString& text);

// A table cell the program writes: enabled only, neither selectable nor editable.
QTableWidgetItem* fixed_item(const QString& text, bool bold = false);

}  // namespace dulo::gui
