/*
 * Sets up the window: a title carrying the version, a tab widget as the central widget whose first
 * tab holds a centred welcome label, and a status message saying nothing is loaded.
 */
#include "MainWindow.h"

#include "dulo/Version.h"

#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

namespace dulo::gui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Dulo %1").arg(QString::fromUtf8(dulo::kVersion)));
  setObjectName(QStringLiteral("DuloMainWindow"));
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  auto* welcome = new QLabel(tr("Open a measurement to review its discharge."), tabs_);
  welcome->setAlignment(Qt::AlignCenter);
  tabs_->addTab(welcome, tr("Main"));
  setCentralWidget(tabs_);
  statusBar()->showMessage(tr("No measurement loaded"));
  resize(1200, 800);
}

}  // namespace dulo::gui
