/*
 * Draws the extrapolation profile from the last norm_data entry of the measurement's fit. It goes
 * in layers: first the cell cloud, then the layer medians with quartile bars, then the fit curves.
 * x limits come from the quartiles of the layers in use. `cloud`, `medians` and `fit` hold what
 * was drawn, and they are reset first so a redraw without data leaves them empty.
 */
#include "plots/ExtrapPlot.h"

#include <cmath>
#include <limits>

namespace dulo::gui {

ExtrapPlot::ExtrapPlot(PlotCanvas* canvas_in, QObject* parent) : PlotWidget(canvas_in, parent) {}

void ExtrapPlot::create(const Measurement& meas, const Units& units_in) {
  units = units_in;
  cloud = nullptr;
  medians.clear();
  fit.clear();
  start_figure({0.13, 0.1, 0.98, 0.98}, 10.0, true, 10.0);
  QCPAxis* x_axis = ax->axis(QCPAxis::atBottom);
  QCPAxis* y_axis = ax->axis(QCPAxis::atLeft);
  set_label(y_axis, QStringLiteral("Normalized Z "));
  set_label(x_axis, QStringLiteral("Normalized Unit Q "));
  y_axis->setRange(0.0, 1.0);

  const ComputeExtrap* extrap = meas.extrap_fit ? &*meas.extrap_fit : nullptr;
  if (extrap == nullptr || extrap->norm_data.empty()) {
    finish_figure();
    return;
  }
  const NormData& norm = extrap->norm_data.back();
  // A data type starting with v or V switches the x label to velocity.
  if (!norm.data_type.empty() && (norm.data_type[0] == 'v' || norm.data_type[0] == 'V'))
    set_label(x_axis, QStringLiteral("Normalized Velocity"));

  // Every cell's normalized value against its height above the bed.
  std::vector<double> cx, cy;
  const ArrayXXd& value = norm.unit_normalized;
  const ArrayXXd& depth = norm.cell_depth_normalized;
  // Cells pair only when both arrays have the same shape, walking their storage in the same order.
  if (value.rows() == depth.rows() && value.cols() == depth.cols()) {
    cx.reserve(static_cast<std::size_t>(value.size()));
    cy.reserve(static_cast<std::size_t>(value.size()));
    for (Index k = 0; k < value.size(); ++k) {
      const double a = value.data()[k];
      const double b = depth.data()[k];
      if (std::isfinite(a) && std::isfinite(b)) {
        cx.push_back(a);
        // Flipped so that y is 0 at the bed and 1 at the top, on the fixed 0 to 1 axis.
        cy.push_back(1.0 - b);
      }
    }
  }
  // Records whether anything was plotted; the fits and the x rescale depend on it.
  bool any = !cx.empty();
  auto* points = new PointCloud(x_axis, y_axis);
  points->set_data(cx, cy);
  // The dots are never smaller than 2 pixels.
  points->set_style(colour::kCloud, std::max(2, qRound(fig->px(2.0))));
  cloud = points;

  // Layer medians with their quartiles: every layer in red, then the layers in use in black.
  const auto layer_stats = [&](const std::vector<Index>& layers, const QColor& c) {
    QVector<double> mx, mz, minus, plus;
    for (const Index l : layers) {
      // Layers outside the median or height arrays are skipped.
      if (l < 0 || l >= norm.unit_normalized_med.size() || l >= norm.unit_normalized_z.size())
        continue;
      const double med = norm.unit_normalized_med(l);
      const double z = norm.unit_normalized_z(l);
      if (!std::isfinite(med) || !std::isfinite(z))
        continue;
      // A missing or non-finite quartile gives a zero-length bar on that side.
      const double q25 = l < norm.unit_normalized_25.size() ? norm.unit_normalized_25(l) : med;
      const double q75 = l < norm.unit_normalized_75.size() ? norm.unit_normalized_75(l) : med;
      mx.push_back(med);
      mz.push_back(z);
      minus.push_back(std::isfinite(q25) ? med - q25 : 0.0);
      plus.push_back(std::isfinite(q75) ? q75 - med : 0.0);
    }
    if (mx.isEmpty())
      return;
    QCPCurve* squares = add_curve_markers(mx, mz, filled_square_style(c, fig->px(4.0)));
    auto* bars = new QCPErrorBars(x_axis, y_axis);
    bars->setDataPlottable(squares);
    // Key errors on a curve run along x, giving horizontal quartile bars.
    bars->setErrorType(QCPErrorBars::etKeyError);
    bars->setData(minus, plus);
    bars->setWhiskerWidth(0.0);
    bars->setPen(QPen(c, std::max(1.0, fig->px(1.0))));
    medians.push_back(squares);
    medians.push_back(bars);
    any = true;
  };
  std::vector<Index> all_layers(static_cast<std::size_t>(norm.unit_normalized_med.size()));
  for (std::size_t l = 0; l < all_layers.size(); ++l)
    all_layers[l] = static_cast<Index>(l);
  layer_stats(all_layers, colour::kRed);
  // The layers in use are drawn after the red ones, in black.
  layer_stats(norm.valid_data, colour::kBlack);

  // The automatic fit, then the fit in force.
  if (extrap->sel_fit.size() == extrap->norm_data.size()) {
    const SelectFit& sf = extrap->sel_fit.back();
    const auto curve = [&](const ArrayXd& u, const ArrayXd& z, const QColor& c, double width) {
      // Empty or mismatched fit arrays draw nothing.
      if (u.size() == 0 || u.size() != z.size())
        return;
      QVector<double> fx(static_cast<int>(u.size())), fz(static_cast<int>(z.size()));
      for (Index k = 0; k < u.size(); ++k) {
        fx[static_cast<int>(k)] = u(k);
        fz[static_cast<int>(k)] = z(k);
      }
      fit.push_back(add_curve(fx, fz, c, width));
    };
    if (any) {
      curve(sf.u_auto, sf.z_auto, colour::kGreen, 3.0);
      curve(sf.u, sf.z, colour::kBlack, 2.0);
    }
  }

  // x limits from the quartiles of the layers in use.
  double q25 = std::numeric_limits<double>::quiet_NaN();
  double q75 = std::numeric_limits<double>::quiet_NaN();
  // fmin and fmax return the other argument when one is NaN, so the NaN starts and any NaN
  // quartiles drop out.
  for (const Index l : norm.valid_data) {
    if (l >= 0 && l < norm.unit_normalized_25.size())
      q25 = std::fmin(q25, norm.unit_normalized_25(l));
    if (l >= 0 && l < norm.unit_normalized_75.size())
      q75 = std::fmax(q75, norm.unit_normalized_75(l));
  }
  if (std::isfinite(q25) && std::isfinite(q75)) {
    // For example, q25 = 0.2 and q75 = 1.1 give 0 to 1.32, while q25 = -0.3 and q75 = 0.8 give
    // -0.36 to 0.96.
    const double lower = q25 > 0.0 && q75 > 0.0 ? 0.0 : 1.2 * q25;
    const double upper = q25 < 0.0 && q75 < 0.0 ? 0.0 : 1.2 * q75;
    if (upper > lower)
      x_axis->setRange(lower, upper);
  } else if (any) {
    // Without finite quartiles the x axis fits whatever was drawn.
    x_axis->rescale();
  }
  finish_figure();
}

void ExtrapPlot::handle_press(const QPointF& pos) {
  // Any click inside the axes shows its own coordinates, not those of a data point.
  if (!in_axes(pos))
    return;
  const double x = ax->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
  const double y = ax->axis(QCPAxis::atLeft)->pixelToCoord(pos.y());
  show_readout(x, y, QStringLiteral("x: ") + f2(x) + QStringLiteral(", y: ") + f2(y));
}

}  // namespace dulo::gui
