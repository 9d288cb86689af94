// dulo [FILE...]: the window, opening the measurement given on the command line (an MMT file,
// RiverSurveyor Live exports, or a saved *_Dulo.mat).
//   --size WxH          the window's size instead of maximized
//   --screenshot PNG    once the measurement is shown, save a picture of the window and quit
//   --tab N             the tab to show before the picture
#include "Dulo.h"
#include "Prompts.h"

#include "dulo/numeric/memory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
  dulo::tune_allocator_for_large_arrays();
  QApplication app(argc, argv);
  // Qt takes the desktop's locale for the C library too; numbers written into files and
  // messages keep the decimal point whatever the desktop's language.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("Dulo"));
  QApplication::setOrganizationName(QStringLiteral("Dulo"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Dulo: moving-boat ADCP discharge measurements"));
  parser.addHelpOption();
  const QCommandLineOption size_option(QStringLiteral("size"), QStringLiteral("Window size WxH."),
                                       QStringLiteral("WxH"));
  const QCommandLineOption shot_option(QStringLiteral("screenshot"),
                                       QStringLiteral("Save a picture of the window and quit."),
                                       QStringLiteral("PNG"));
  const QCommandLineOption tab_option(QStringLiteral("tab"), QStringLiteral("Tab to show."),
                                      QStringLiteral("N"), QStringLiteral("0"));
  parser.addOption(size_option);
  parser.addOption(shot_option);
  parser.addOption(tab_option);
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("An MMT file, RiverSurveyor Live exports or a saved "
                                              "*_Dulo.mat file."),
                               QStringLiteral("[FILE...]"));
  parser.process(app);

  dulo::gui::Dulo window;
  const QStringList size = parser.value(size_option).split(QLatin1Char('x'));
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) {
    window.resize(size[0].toInt(), size[1].toInt());
    window.show();
  } else {
    window.showMaximized();
  }

  const QString shot = parser.value(shot_option);
  const int tab = parser.value(tab_option).toInt();
  const auto take_picture = [&window, shot, tab] {
    if (tab > 0 && tab < window.tab_all->count()) window.tab_all->setCurrentIndex(tab);
    QTimer::singleShot(700, &window, [&window, shot] {
      const bool ok = window.grab().save(shot);
      std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write",
                   shot.toLocal8Bit().constData());
      QApplication::exit(ok ? 0 : 1);
    });
  };

  QStringList files;
  for (const QString& a : parser.positionalArguments()) files << QFileInfo(a).absoluteFilePath();
  if (!files.isEmpty()) {
    if (!shot.isEmpty())
      QObject::connect(&window, &dulo::gui::Dulo::load_finished, &window, take_picture);
    QTimer::singleShot(0, &window, [&window, files] {
      QString error;
      const QString kind = dulo::gui::Dulo::kind_of_files(files, &error);
      if (kind.isEmpty())
        dulo::gui::popup_message(&window, error);
      else
        window.open_measurement(kind, files);
    });
  } else if (!shot.isEmpty()) {
    QTimer::singleShot(0, &window, take_picture);
  }
  return QApplication::exec();
}
