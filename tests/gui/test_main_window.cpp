#include "MainWindow.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

TEST(MainWindow, OpensWithItsTabs) {
  dulo::gui::MainWindow w;
  w.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.windowTitle().startsWith("Dulo"));
  ASSERT_NE(nullptr, w.tabs());
  EXPECT_EQ(QString("Main"), w.tabs()->tabText(0));
  EXPECT_EQ(QString("No measurement loaded"), w.statusBar()->currentMessage());
}

TEST(MainWindow, PlotsRender) {
  QCustomPlot plot;
  plot.resize(400, 300);
  plot.addGraph();
  plot.graph(0)->setData({0, 1, 2}, {0.0, 1.5, 0.5});
  plot.rescaleAxes();
  const QPixmap px = plot.toPixmap(400, 300);
  EXPECT_EQ(400, px.width());
  EXPECT_FALSE(px.toImage().isNull());
  EXPECT_DOUBLE_EQ(1.5, plot.yAxis->range().upper);
}

}  // namespace
