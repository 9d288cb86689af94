#pragma once

#include <QMainWindow>

class QTabWidget;

namespace dulo::gui {

// Dulo's single window: a tool bar over the tabs that show one measurement.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
};

}  // namespace dulo::gui
