/*
 * Proposes a save name from the stored folder, the current time and a version number taken from
 * the version text, then runs the save chooser with that name. It makes sure the chosen name ends
 * in .mat. The folder is only read from the settings, never written.
 */
#include "dialogs/SaveMeasurementDialog.h"

#include "Prompts.h"
#include "dialogs/SettingsFolder.h"

#include <QDir>
#include <QRegularExpression>

#include <cmath>

namespace dulo::gui {

namespace {

// Parses the trimmed text and scales it to hundredths with rounding: " 4.16" gives 416 and "0.1"
// gives 10. Non-numbers and infinities give nothing.
std::optional<long> hundredths(const QString& number) {
  bool ok = false;
  const double v = number.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v))
    return std::nullopt;
  return std::lround(v * 100.0);
}

}  // namespace

std::optional<long> save_version_number(const QString& version_text) {
  // The last four characters hold the version when it has the form d.dd, as in "Dulo 4.16".
  if (auto n = hundredths(version_text.right(4)))
    return n;
  // A three-part version ("0.1.0"): its major and minor part.
  static const QRegularExpression major_minor(QStringLiteral("(\\d+(?:\\.\\d+)?)[^\\s]*\\s*$"));
  // The match is the first run of digits with an optional fraction that is followed by non-space
  // text up to the end; in "Dulo 0.1.0" it captures "0.1".
  const QRegularExpressionMatch m = major_minor.match(version_text);
  if (!m.hasMatch())
    return std::nullopt;
  return hundredths(m.captured(1));
}

QString proposed_save_name(const QString& folder, const QDateTime& now,
                           const QString& version_text) {
  QString name = now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
  if (const auto version = save_version_number(version_text))
    name += QLatin1Char('_') + QString::number(*version);
  name += QStringLiteral("_Dulo.mat");
  return QDir(folder).filePath(name);
}

QString with_mat_suffix(const QString& chosen) {
  // An empty name, which is what the chooser gives on cancel, stays empty so the caller can tell a
  // cancel.
  if (chosen.isEmpty() || chosen.endsWith(QStringLiteral(".mat"), Qt::CaseInsensitive))
    return chosen;
  return chosen + QStringLiteral(".mat");
}

SaveMeasurementDialog::SaveMeasurementDialog(QWidget* parent, dulo::StickySettings& settings,
                                             const QString& version_text) {
  run(parent, settings, version_text);
}

SaveMeasurementDialog::SaveMeasurementDialog(QWidget* parent, const std::string& settings_name,
                                             const QString& version_text) {
  dulo::StickySettings settings(settings_name);
  run(parent, settings, version_text);
}

void SaveMeasurementDialog::run(QWidget* parent, dulo::StickySettings& settings,
                                const QString& version_text) {
  const QString proposed =
      proposed_save_name(settings_folder::start(settings), prompts().now(), version_text);
  full_Name = with_mat_suffix(prompts().save_file_name(parent, QStringLiteral("Save File"), proposed,
                                                       QStringLiteral("Dulo File (*_Dulo.mat)"),
                                                       QStringLiteral("mat")));
}

}  // namespace dulo::gui
