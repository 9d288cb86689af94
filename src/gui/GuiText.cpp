#include "GuiText.h"

#include <QFont>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <sstream>

namespace dulo::gui {

QString utc_clock(double serial_seconds) {
  if (!std::isfinite(serial_seconds)) return {};
  const auto t = static_cast<std::time_t>(std::floor(serial_seconds));
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  return QString::asprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

QString transect_name(const std::string& file_name) {
  const QString name = QString::fromStdString(file_name);
  return name.left(std::max(0, static_cast<int>(name.size()) - 4));
}

std::optional<double> parse_finite(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty()) return std::nullopt;
  // Whole text in the C locale: a stream imbued with the classic locale, nothing left over.
  std::istringstream in(s);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (in.fail() || !in.eof() || !std::isfinite(v)) {
    // istream refuses "nan" and "inf" already; a leftover character means not a number.
    return std::nullopt;
  }
  return v;
}

QTableWidgetItem* fixed_item(const QString& text, bool bold) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (bold) {
    QFont f = item->font();
    f.setBold(true);
    item->setFont(f);
  }
  return item;
}

}  // namespace dulo::gui
