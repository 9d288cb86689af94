// The data tabs beside the main tab: each shows what the measurement holds for its area (tests,
// sensors, filters and their settings, transect by transect) with its quality messages and the
// comments; and the settings checks that colour a tab's title blue when its settings are not
// Dulo's defaults.
#include "Dulo.h"

#include "GuiText.h"

#include <QPlainTextEdit>

#include <cmath>

namespace dulo::gui {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The check areas whose messages a tab lists.
std::vector<const char*> areas_of(int tab_idx) {
  // Tabs 1 to 10 each map to their QA area keys, with tab 6 covering both GPS references; any
  // other index gets none, so its status line and message pane stay empty.
  switch (tab_idx) {
    case 1: return {"system_tst"};
    case 2: return {"compass"};
    case 3: return {"temperature"};
    case 4: return {"movingbed"};
    case 5: return {"bt_vel"};
    case 6: return {"gga_vel", "vtg_vel"};
    case 7: return {"depths"};
    case 8: return {"w_vel"};
    case 9: return {"extrapolation"};
    case 10: return {"edges"};
    default: return {};
  }
}

// The settings entries a tab controls, listed on its page.
std::vector<const char*> settings_of(int tab_idx) {
  // Only tabs 5 to 10 list settings; the empty list for the others makes show_other_tab skip its
  // settings section.
  switch (tab_idx) {
    case 5: return {"BTbeamFilter", "BTdFilter", "BTdFilterThreshold", "BTwFilter",
                    "BTwFilterThreshold", "BTsmoothFilter", "BTInterpolation"};
    case 6: return {"ggaDiffQualFilter", "ggaAltitudeFilter", "ggaAltitudeFilterChange",
                    "GPSHDOPFilter", "GPSHDOPFilterMax", "GPSHDOPFilterChange", "GPSSmoothFilter",
                    "GPSInterpolation"};
    case 7: return {"depthReference", "depthFilterType", "depthInterpolation", "depthComposite",
                    "depthAvgMethod", "depthValidMethod"};
    case 8: return {"WTbeamFilter", "WTdFilter", "WTdFilterThreshold", "WTwFilter",
                    "WTwFilterThreshold", "WTsmoothFilter", "WTsnrFilter", "WTwtDepthFilter",
                    "WTExcludedDistance", "WTEnsInterpolation", "WTCellInterpolation"};
    case 9: return {"extrapTop", "extrapBot", "extrapExp"};
    case 10: return {"edgeVelMethod", "edgeRecEdgeMethod"};
    default: return {};
  }
}

// Joins "key: status" for each of the tab's areas found in the QA, e.g. "Quality status  gga_vel:
// S1, vtg_vel: S2" for tab 6; with no QA or no matching area it returns empty text and the caller
// adds no status line.
QString status_line(const Measurement& m, int tab_idx) {
  QStringList parts;
  for (const char* key : areas_of(tab_idx)) {
    const QAArea* a = m.qa ? m.qa->area(key) : nullptr;
    if (a) parts << QString::fromLatin1(key) + QStringLiteral(": ") + qs(a->status);
  }
  return parts.isEmpty() ? QString() : QStringLiteral("Quality status  ") + parts.join(QStringLiteral(", "));
}

// The text from fmt is trimmed of surrounding spaces so that numbers sit inline in the sentences.
QString number(double v, int decimals) { return fmt(v, 0, decimals).trimmed(); }

// A settings value for people: numbers with four significant digits, no value as empty.
QString setting_text_shown(const SettingValue& v) {
  // A double goes through %.4g, e.g. 0.123456 gives 0.1235 and 123456 gives 1.235e+05; NaN or
  // infinity gives empty text, which callers show as "-" or treat as no default. Other kinds use
  // to_text.
  if (const auto* d = std::get_if<double>(&v))
    return std::isfinite(*d) ? QString::asprintf("%.4g", *d) : QString();
  return qs(to_text(v));
}

}  // namespace

// Rewrites one tab's read-only pane: the quality status, lines for the tab's data per checked
// transect, and the settings in force. Without a measurement, or for an index outside 1 to 11,
// nothing is changed.
void Dulo::show_other_tab(int tab_idx) {
  if (!meas) return;
  QPlainTextEdit* pane = nullptr;
  switch (tab_idx) {
    case 1: pane = display_systest_overview; break;
    case 2: pane = display_compass_overview; break;
    case 3: pane = display_tempsal_overview; break;
    case 4: pane = display_mb_overview; break;
    case 5: pane = display_bt_overview; break;
    case 6: pane = display_gps_overview; break;
    case 7: pane = display_depth_overview; break;
    case 8: pane = display_wt_overview; break;
    case 9: pane = display_extrap_overview; break;
    case 10: pane = display_edges_overview; break;
    case 11: pane = display_edi_overview; break;
    default: return;
  }
  QStringList lines;
  const Measurement& m = *meas;
  const QString status = status_line(m, tab_idx);
  // The empty line sets the status apart from the body below it.
  if (!status.isEmpty()) lines << status << QString();

  // Adds one line per checked transect, in checked_transects_idx order, each led by the transect's
  // name. Every index is used directly on m.transects, so each must lie inside it.
  const auto each_checked = [&](const std::function<QString(const TransectData&, Index)>& row) {
    for (Index i : checked_transects_idx) {
      const TransectData& t = m.transects[static_cast<std::size_t>(i)];
      lines << transect_name(t.file_name) + QStringLiteral(":  ") + row(t, i);
    }
  };

  switch (tab_idx) {
    case 1: {
      lines << QStringLiteral("System tests: %1").arg(m.system_tst.size());
      for (const PreMeasurement& test : m.system_tst) {
        QString result;
        // Counts appear only when the result has a sysTest with n_tests; a missing failed count
        // shows as 0.
        if (test.result.sysTest && test.result.sysTest->n_tests)
          result = QStringLiteral("  %1 tests, %2 failed")
                       .arg(*test.result.sysTest->n_tests)
                       .arg(test.result.sysTest->n_failed.value_or(0));
        lines << QStringLiteral("  ") + qs(test.time_stamp) + result;
      }
      break;
    }
    case 2: {
      lines << QStringLiteral("Compass calibrations: %1, evaluations: %2")
                   .arg(m.compass_cal.size())
                   .arg(m.compass_eval.size());
      for (const PreMeasurement& e : m.compass_eval)
        lines << QStringLiteral("  Evaluation ") + qs(e.time_stamp) + QStringLiteral(": error ") +
                     (e.result.compass ? qs(e.result.compass->text()) : QStringLiteral("N/A"));
      lines << QString();
      each_checked([](const TransectData& t, Index) {
        // Magnetic variation and heading offset always come from the internal heading source,
        // whichever source is selected; without one both show "-".
        const auto& h = t.sensors.heading_deg.internal;
        return QStringLiteral("heading source %1, magnetic variation %2, heading offset %3")
            .arg(qs(t.sensors.heading_deg.selected), h ? number(h->mag_var_deg, 1) : QStringLiteral("-"),
                 h ? number(h->align_correction_deg, 1) : QStringLiteral("-"));
      });
      break;
    }
    case 3:
      each_checked([](const TransectData& t, Index) {
        const SensorData* temp = t.sensors.temperature_deg_c.selected_source();
        const SensorData* sal = t.sensors.salinity_ppt.selected_source();
        // The mean skips NaN samples, e.g. 10, NaN, 12 gives 11.0; with no source, no samples or
        // only NaN it stays NaN.
        double mean_t = std::nan("");
        if (temp && temp->data.size() > 0) {
          double s = 0;
          int n = 0;
          for (double v : temp->data)
            if (!std::isnan(v)) s += v, ++n;
          if (n > 0) mean_t = s / n;
        }
        return QStringLiteral("temperature %1 (%2 °C mean), salinity %3 ppt, speed of sound %4")
            .arg(qs(t.sensors.temperature_deg_c.selected), number(mean_t, 1),
                 sal && sal->data.size() > 0 ? number(sal->data(0), 1) : QStringLiteral("-"),
                 qs(t.sensors.speed_of_sound_mps.selected));
      });
      break;
    case 4:
      lines << QStringLiteral("Moving-bed tests: %1").arg(m.mb_tests.size());
      // Every moving-bed test is listed, whether it is selected or not.
      for (const MovingBedTests& t : m.mb_tests)
        lines << QStringLiteral("  %1  %2  %3  moving bed: %4  (%5 % of the mean water speed)")
                     .arg(transect_name(t.transect.file_name), qs(t.type),
                          t.selected ? QStringLiteral("selected") : QStringLiteral("not used"),
                          qs(t.moving_bed), number(t.percent_mb, 1));
      break;
    case 5:
      each_checked([](const TransectData& t, Index) {
        const BoatData* bt = t.boat_vel.get("bt_vel");
        if (!bt) return QStringLiteral("no bottom track");
        // The invalid count is the number of false entries in the first row of valid_data, e.g. 1,
        // 0, 0, 1 gives 2; with no columns it is 0.
        return QStringLiteral("%1 ensembles, %2 invalid; beams %3, error velocity %4, vertical "
                              "velocity %5, smooth %6")
            .arg(bt->n_ensembles())
            .arg(bt->valid_data.cols() > 0 ? (bt->valid_data.row(0) == false).count() : 0)
            .arg(bt->beam_filter)
            .arg(qs(bt->d_filter), qs(bt->w_filter), qs(bt->smooth_filter));
      });
      break;
    case 6:
      each_checked([](const TransectData& t, Index) {
        QStringList refs;
        // Each of GGA and VTG appears only when present and non-empty, labelled by the first three
        // letters of its key upper-cased, so "gga_vel" becomes "GGA"; if neither appears the line
        // reads "no GPS".
        for (const char* ref : {"gga_vel", "vtg_vel"}) {
          const BoatData* b = t.boat_vel.get(ref);
          if (!b || b->empty()) continue;
          refs << QStringLiteral("%1 %2 ensembles, %3 invalid")
                      .arg(QString::fromLatin1(ref).left(3).toUpper())
                      .arg(b->n_ensembles())
                      .arg(b->valid_data.cols() > 0 ? (b->valid_data.row(0) == false).count() : 0);
        }
        return refs.isEmpty() ? QStringLiteral("no GPS") : refs.join(QStringLiteral("; "));
      });
      break;
    case 7:
      each_checked([this](const TransectData& t, Index) {
        // The draft comes from the selected depth data, converted with units.L; without selected
        // data it shows "-".
        const DepthData* d = t.depths.selected_data();
        return QStringLiteral("reference %1, composite %2, draft %3 %4")
            .arg(qs(t.depths.selected), qs(t.depths.composite),
                 d ? number(d->draft_use_m * units.L, 2) : QStringLiteral("-"), qs(units.label_L));
      });
      break;
    case 8:
      each_checked([this](const TransectData& t, Index) {
        // The text takes the rows of u_mps as cells and its columns as ensembles.
        return QStringLiteral("%1 cells x %2 ensembles; beams %3, error velocity %4, vertical "
                              "velocity %5, SNR %6, excluded distance %7 %8")
            .arg(t.w_vel.u_mps.rows())
            .arg(t.w_vel.u_mps.cols())
            .arg(t.w_vel.beam_filter)
            .arg(qs(t.w_vel.d_filter), qs(t.w_vel.w_filter), qs(t.w_vel.snr_filter),
                 number(t.w_vel.excluded_dist_m * units.L, 2), qs(units.label_L));
      });
      break;
    case 9:
      // The measurement-level line appears only when extrap_fit exists; the measurement's own fit
      // is the last sel_fit entry, shown only when sel_fit is not empty.
      if (m.extrap_fit) {
        lines << QStringLiteral("Fit %1, threshold %2 %, subsection %3:%4")
                     .arg(qs(m.extrap_fit->fit_method), number(m.extrap_fit->threshold, 0),
                          number(m.extrap_fit->subsection[0], 0), number(m.extrap_fit->subsection[1], 0));
        if (!m.extrap_fit->sel_fit.empty()) {
          const SelectFit& f = m.extrap_fit->sel_fit.back();
          lines << QStringLiteral("Measurement: top %1, bottom %2, exponent %3")
                       .arg(qs(f.top_method), qs(f.bot_method), number(f.exponent, 4));
        }
      }
      each_checked([](const TransectData& t, Index) {
        return QStringLiteral("top %1, bottom %2, exponent %3")
            .arg(qs(t.extrap.top_method), qs(t.extrap.bot_method),
                 t.extrap.exponent ? number(*t.extrap.exponent, 4) : QStringLiteral("-"));
      });
      break;
    case 10:
      each_checked([this](const TransectData& t, Index i) {
        // Edge discharges are read from meas->discharge at the transect's index, so discharge must
        // be at least as long as the checked indices reach.
        const QComp& q = meas->discharge[static_cast<std::size_t>(i)];
        // Each edge shows its type, its distance in length units ("-" when unset), its ensemble
        // count (0 when unset) and its discharge in units.Q with three decimals.
        const auto edge = [this](const EdgeData& e, double qe) {
          return QStringLiteral("%1 %2 %3, %4 ensembles, Q %5 %6")
              .arg(qs(e.type), e.distance_m ? number(*e.distance_m * units.L, 1) : QStringLiteral("-"),
                   qs(units.label_L))
              .arg(e.number_ensembles.value_or(0))
              .arg(number(qe * units.Q, 3), qs(units.label_Q));
        };
        return QStringLiteral("start %1; left: %2; right: %3")
            .arg(qs(t.start_edge), edge(t.edges.left, q.left), edge(t.edges.right, q.right));
      });
      break;
    case 11:
      // Tab 11 has no QA area or settings; it lists only each checked transect's total discharge.
      each_checked([this](const TransectData&, Index i) {
        return QStringLiteral("total Q %1 %2")
            .arg(number(meas->discharge[static_cast<std::size_t>(i)].total * units.Q, 3),
                 qs(units.label_Q));
      });
      break;
    default:
      break;
  }

  // Settings and defaults are built afresh from the measurement on every refresh; a key missing
  // from the current settings is left off the list.
  const std::vector<const char*> keys = settings_of(tab_idx);
  if (!keys.empty()) {
    const Settings s = m.current_settings();
    const Settings d = m.dulo_default_settings();
    lines << QString() << QStringLiteral("Settings in force (Dulo's default in brackets where they differ):");
    for (const char* key : keys) {
      const auto it = s.find(key);
      if (it == s.end()) continue;
      const auto def = d.find(key);
      const QString value = setting_text_shown(it->second);
      QString line = QStringLiteral("  ") + QString::fromLatin1(key) + QStringLiteral(" = ") +
                     (value.isEmpty() ? QStringLiteral("-") : value);
      // A default without a value (a threshold found automatically) is no difference.
      const QString shown_default = def == d.end() ? QString() : setting_text_shown(def->second);
      // The default is bracketed only when it has text and differs from the shown value, e.g.
      // "BTdFilter = X   [Y]". The comparison is on the formatted text, so values that agree to
      // four significant digits show no bracket.
      if (!shown_default.isEmpty() && shown_default != value)
        line += QStringLiteral("   [") + shown_default + QStringLiteral("]");
      lines << line;
    }
  }
  lines << QString()
        << QStringLiteral("The tables and plots of this tab, and its controls for changing the "
                          "processing, come with a later version of Dulo.");
  pane->setPlainText(lines.join(QLatin1Char('\n')));
  // kKeys in other_tab_comments_messages covers only tabs 1 to 10, which it checks again itself.
  if (tab_idx <= 10) other_tab_comments_messages(tab_idx);
}

void Dulo::other_tab_comments_messages(int tab_idx) {
  // kKeys[i] names tab i's panes, found by the object names "display_<key>_comments" and
  // "display_<key>_messages"; entry 0 is never read because the bound check starts at 1.
  static const char* const kKeys[] = {"", "systest", "compass", "tempsal", "mb", "bt",
                                      "gps", "depth", "wt", "extrap", "edges"};
  if (tab_idx < 1 || tab_idx > 10) return;
  const QString key = QString::fromLatin1(kKeys[tab_idx]);
  auto* comments = findChild<QPlainTextEdit*>(QStringLiteral("display_") + key + QStringLiteral("_comments"));
  auto* messages = findChild<QPlainTextEdit*>(QStringLiteral("display_") + key + QStringLiteral("_messages"));
  // If either pane is not found, neither is cleared and the tab icons are not updated.
  if (!comments || !messages) return;
  comments->clear();
  messages->clear();
  // Without a measurement both panes stay empty. The comments are the measurement's own and so are
  // the same on every tab; the messages are only those of the tab's areas.
  if (meas) {
    for (const std::string& c : meas->comments) comments->appendPlainText(qs(c));
    if (meas->qa)
      for (const char* area_key : areas_of(tab_idx))
        if (const QAArea* a = meas->qa->area(area_key))
          for (const QAMessage& msg : a->messages) messages->appendPlainText(qs(msg.text));
  }
  update_tab_icons();
}

// ---------------------------------------------------------------------------------------------
// Settings checks

namespace {

// Only the listed keys are compared, so a tab's title reflects just those entries. A key present
// in one map but not the other counts as a difference.
bool same_settings(const Settings& now, const Settings& def, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto a = now.find(key);
    const auto b = def.find(key);
    const bool has_a = a != now.end();
    const bool has_b = b != def.end();
    if (has_a != has_b) return false;
    if (has_a && !(a->second == b->second)) {
      // 3 and 3.0, "3" and 3: the same setting written differently.
      const auto na = to_number(a->second);
      const auto nb = to_number(b->second);
      if (!(na && nb && *na == *nb)) return false;
    }
  }
  return true;
}

}  // namespace

void Dulo::check_bt_settings() {
  if (!meas) return;
  // Only the four filter switches decide the title; thresholds and interpolation, though shown on
  // the page, are not compared.
  tab_settings[QStringLiteral("tab_bt")] =
      same_settings(meas->current_settings(), meas->dulo_default_settings(),
                    {"BTbeamFilter", "BTdFilter", "BTwFilter", "BTsmoothFilter"})
          ? QStringLiteral("Default")
          : QStringLiteral("Custom");
}

void Dulo::check_gps_settings() {
  if (!meas) return;
  // As with bottom track, the altitude change, HDOP maximum and change, and interpolation shown on
  // the page are not compared.
  tab_settings[QStringLiteral("tab_gps")] =
      same_settings(meas->current_settings(), meas->dulo_default_settings(),
                    {"ggaDiffQualFilter", "ggaAltitudeFilter", "GPSHDOPFilter", "GPSSmoothFilter"})
          ? QStringLiteral("Default")
          : QStringLiteral("Custom");
}

void Dulo::check_wt_settings() {
  if (!meas) return;
  // The SNR filter counts here, but excluded distance, the depth filter, thresholds and
  // interpolation are not compared.
  tab_settings[QStringLiteral("tab_wt")] =
      same_settings(meas->current_settings(), meas->dulo_default_settings(),
                    {"WTbeamFilter", "WTdFilter", "WTwFilter", "WTsnrFilter"})
          ? QStringLiteral("Default")
          : QStringLiteral("Custom");
}

void Dulo::check_depth_settings() {
  if (!meas) return;
  // Composite, interpolation and valid method, though shown on the page, are not compared.
  tab_settings[QStringLiteral("tab_depth")] =
      same_settings(meas->current_settings(), meas->dulo_default_settings(),
                    {"depthReference", "depthAvgMethod", "depthFilterType"})
          ? QStringLiteral("Default")
          : QStringLiteral("Custom");
}

// The tab is Default unless the first sel_fit's method is not "Automatic", the last norm_data's
// type is not q in any letter case, the threshold is not 20, or the subsection is not 0 to 100.
// With no fit at all it is Default, and with empty norm_data the type is taken as q.
void Dulo::check_extrap_settings() {
  if (!meas) return;
  bool automatic = true;
  if (meas->extrap_fit) {
    const ComputeExtrap& fit = *meas->extrap_fit;
    if (!fit.sel_fit.empty() && fit.sel_fit.front().fit_method != "Automatic") automatic = false;
    std::string data_type = "q";
    if (!fit.norm_data.empty()) data_type = fit.norm_data.back().data_type;
    for (char& c : data_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (data_type != "q" || fit.threshold != 20 || fit.subsection[0] != 0 || fit.subsection[1] != 100)
      automatic = false;
  }
  tab_settings[QStringLiteral("tab_extrap")] = automatic ? QStringLiteral("Default") : QStringLiteral("Custom");
}

void Dulo::check_tempsal_settings() {
  if (!meas) return;
  bool custom = false;
  for (Index i : checked_transects_idx) {
    const Sensors& s = meas->transects[static_cast<std::size_t>(i)].sensors;
    // Custom if any checked transect uses a user temperature or a speed of sound other than
    // internal; salinity is not looked at, and with no checked transects the tab is Default.
    if (s.temperature_deg_c.selected == "user" || s.speed_of_sound_mps.selected != "internal") custom = true;
  }
  tab_settings[QStringLiteral("tab_tempsal")] = custom ? QStringLiteral("Custom") : QStringLiteral("Default");
}

}  // namespace dulo::gui
