#include "MainWindow.h"

#include "dulo/Version.h"
#include "dulo/numeric/memory.h"

#include <QApplication>

int main(int argc, char** argv) {
  dulo::tune_allocator_for_large_arrays();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dulo"));
  QApplication::setApplicationVersion(QString::fromUtf8(dulo::kVersion));
  dulo::gui::MainWindow window;
  window.show();
  return QApplication::exec();
}
