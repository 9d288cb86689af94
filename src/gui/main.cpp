#include "MainWindow.h"

#include "dulo/Version.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dulo"));
  QApplication::setApplicationVersion(QString::fromUtf8(dulo::kVersion));
  dulo::gui::MainWindow window;
  window.show();
  return QApplication::exec();
}
