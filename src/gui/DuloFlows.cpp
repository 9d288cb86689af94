// The tool-bar flows of the window: open, save, comment, choice of transects, navigation
// reference, composite tracks, options, help and the Google Earth export.
#include "Dulo.h"

#include "GuiText.h"
#include "WaitCursor.h"
#include "MeasurementLoader.h"
#include "Prompts.h"
#include "dialogs/Comment.h"
#include "dialogs/OpenMeasurementDialog.h"
#include "dialogs/Options.h"
#include "dialogs/SaveMeasurementDialog.h"
#include "dialogs/Transects2Use.h"

#include "dulo/Progress.h"
#include "dulo/io/FileError.h"
#include "dulo/io/KmlExport.h"
#include "dulo/io/MatFile.h"
#include "dulo/io/Meas2Matlab.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

#include <ctime>
#include <filesystem>

namespace dulo::gui {

namespace {

// Copies the date and time fields into a std::tm with its own offsets: a year Y becomes Y − 1900
// and months 1 to 12 become 0 to 11. The weekday, day of year and daylight flag stay zero from the
// value-initialisation.
std::tm to_tm(const QDateTime& t) {
  std::tm tm{};
  tm.tm_year = t.date().year() - 1900;
  tm.tm_mon = t.date().month() - 1;
  tm.tm_mday = t.date().day();
  tm.tm_hour = t.time().hour();
  tm.tm_min = t.time().minute();
  tm.tm_sec = t.time().second();
  return tm;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening

void Dulo::select_measurement() {
  // The dialog is built from the live sticky settings when they exist, else from the settings file
  // name. An empty type afterwards means nothing was chosen, and nothing is loaded.
  std::unique_ptr<OpenMeasurementDialog> dialog;
  if (sticky_settings)
    dialog = std::make_unique<OpenMeasurementDialog>(this, *sticky_settings);
  else
    dialog = std::make_unique<OpenMeasurementDialog>(this, settingsFile.toStdString());
  if (dialog->type.isEmpty()) return;
  open_measurement(dialog->type, dialog->fullName, dialog->checked);
}

// Any exception from classify_selection becomes an empty kind with the exception's text as the
// error. `error` may be null when the caller wants only the kind.
QString Dulo::kind_of_files(const QStringList& files, QString* error) {
  FileSelection k;
  try {
    k = classify_selection(files, mat_file_kind);
  } catch (const std::exception& e) {
    k.type.clear();
    k.error = QString::fromUtf8(e.what());
  }
  if (error) *error = k.error;
  return k.type;
}

// True from the start of a load until load_done takes the loader. This includes the reprocessing
// load that load_done may start.
bool Dulo::loading() const { return loader_ != nullptr; }

void Dulo::open_measurement(const QString& kind, const QStringList& files, bool checked) {
  // An empty file list or kind leaves the current measurement and the window untouched.
  if (files.isEmpty() || kind.isEmpty()) return;
  // A load still running is called off first: only the latest choice is loaded.
  const bool replacing = loader_ != nullptr;
  if (loader_) {
    // Undoes the busy cursor that the replaced load pushed, so override cursors do not pile up.
    QApplication::restoreOverrideCursor();
    // The worker is asked to stop and is joined before its loader is destroyed, so no job outlives
    // the object that runs it.
    loader_->cancel();
    loader_->join();
    loader_.reset();
    status_progress_->hide();
    status_cancel_->hide();
  }
  std::vector<std::string> names;
  // The names are copied into plain strings that the job lambdas capture by value. The worker
  // thread then never touches the QStringList.
  for (const QString& f : files) names.push_back(QDir::toNativeSeparators(f).toStdString());

  if (!replacing) title_before_load_ = windowTitle();
  // Nothing acts on the measurement on display while another one loads: it is about to go.
  tab_all->setEnabled(false);
  for (QAction* a : {actionSave, actionComment, actionCheck, actionBT, actionGGA, actionVTG,
                     actionON, actionOFF, actionOptions, actionGoogle_Earth})
    a->setEnabled(false);
  MeasurementLoader::Job job;
  // For SonTek and Nortek every file is passed on, and the title shows the folder of the last one.
  // TRDI passes only the first file, together with the `checked` flag.
  if (kind == QLatin1String("SonTek") || kind == QLatin1String("Nortek")) {
    setWindowTitle(Dulo_version + ": " + QFileInfo(files.back()).absolutePath());
    const std::string source = kind.toStdString();
    job = [names, source] {
      LoadOutcome out;
      out.meas = std::make_unique<Measurement>(names, source, "Dulo");
      return out;
    };
  } else if (kind == QLatin1String("TRDI")) {
    setWindowTitle(Dulo_version + ": " + files.front());
    job = [names, checked] {
      LoadOutcome out;
      out.meas = std::make_unique<Measurement>(std::vector<std::string>{names.front()}, "TRDI",
                                               "Dulo", checked);
      return out;
    };
  } else {  // "Dulo": shown as saved; the stored version decides whether to offer reprocessing
    setWindowTitle(Dulo_version + ": " + files.front());
    job = [names] {
      LoadOutcome out;
      // The saved-file job declares one step of work and reports it done, with the file name, once
      // the file has been read. The Measurement is only built after that.
      ProgressSink* const progress = current_progress();
      progress_add(progress, 1);
      const MatFile saved = MatFile::read(names.front());
      progress_step(progress, std::filesystem::path(names.front()).filename().string());
      progress_check(progress);
      // The version is taken only when the file stores it as text. Otherwise saved_version keeps
      // its default, and load_done compares that default instead.
      if (saved.has("version") && saved.at("version").is_text())
        out.saved_version = saved.at("version").as_text();
      out.meas = std::make_unique<Measurement>(saved, "None");
      return out;
    };
  }

  // With three files, the first being a.mat, the label reads "Loading a.mat and 2 more".
  status_label_->setText(QStringLiteral("Loading ") + QFileInfo(files.front()).fileName() +
                         (files.size() > 1 ? QStringLiteral(" and %1 more").arg(files.size() - 1)
                                           : QString()));
  // A range of 0 to 0 shows a busy indicator until the loader reports a positive total.
  status_progress_->setRange(0, 0);
  status_progress_->show();
  status_cancel_->show();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  loader_ = std::make_unique<MeasurementLoader>(std::move(job));
  connect(loader_.get(), &MeasurementLoader::progress, this,
          [this](int done, int total, const QString& what) {
            // Reports without a total are ignored, so the bar stays busy. A report of 3 out of 10
            // sets the range to 10 and shows "3 of 10".
            if (total <= 0) return;
            status_progress_->setRange(0, total);
            status_progress_->setValue(done);
            status_progress_->setFormat(QStringLiteral("%v of %m"));
            if (!what.isEmpty()) status_label_->setText(QStringLiteral("Loaded ") + what);
          });
  connect(loader_.get(), &MeasurementLoader::done, this, &Dulo::load_done);
  // A kind of saved file needs the reprocessing question on this thread, after reading.
  setProperty("dulo_load_kind", kind);
}

void Dulo::load_done() {
  // A done signal that arrives after the loader has been taken has nothing left to act on.
  if (!loader_) return;
  // The loader is moved out first, so loading() is false while the prompts below run. The
  // reprocessing branch sets loader_ again.
  std::unique_ptr<MeasurementLoader> loader = std::move(loader_);
  // Joining guarantees the worker has finished before its outcome or error is read.
  loader->join();
  QApplication::restoreOverrideCursor();
  status_progress_->hide();
  status_cancel_->hide();
  status_label_->clear();

  if (!loader->succeeded()) {
    // The previous measurement stays, with its title and its tabs.
    setWindowTitle(title_before_load_);
    // A called-off load shows no error box, because the user asked for it.
    if (!loader->was_cancelled())
      popup_message(this, loader->error());
    // The old measurement, if any, is configured and drawn again, because open_measurement
    // disabled the tabs and actions when the load began.
    if (meas) config_gui(), change = true, tab_manager(0);
    emit load_finished(false);
    return;
  }
  LoadOutcome outcome = loader->take_outcome();
  const QString kind = property("dulo_load_kind").toString();
  if (kind == QLatin1String("Dulo")) {
    const QString saved_version = QString::fromStdString(outcome.saved_version);
    // Any difference in version asks the question. No is the default, so the file is then shown as
    // it was saved.
    if (saved_version != Dulo_version) {
      const auto answer = prompts().message(
          this, QMessageBox::Question, QStringLiteral("Reprocess"),
          QStringLiteral("Dulo has been updated (version ") + Dulo_version +
              QStringLiteral(") since this file was saved (version ") + saved_version +
              QStringLiteral("). You can view the file without reprocessing by pressing No. ") +
              QStringLiteral("NOTE: Any changes will reprocess the file using the Dulo updates. ") +
              QStringLiteral("You can reprocess the file now by pressing Yes."),
          QString(), QMessageBox::No | QMessageBox::Yes, QMessageBox::No);
      if (answer == QMessageBox::Yes) {
        // Reprocessing runs off this thread as well; its end comes back here as a plain load.
        auto* shared = new std::unique_ptr<Measurement>(std::move(outcome.meas));
        // The changed kind makes the next load_done skip the version question and take the result
        // as a plain load.
        setProperty("dulo_load_kind", QStringLiteral("Reprocessed"));
        // The cursor, label and bar were cleared above, so they are set again for the second
        // stage. title_before_load_ is kept, so a failure still restores the earlier title.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        status_label_->setText(QStringLiteral("Reprocessing"));
        status_progress_->setRange(0, 0);
        status_progress_->show();
        status_cancel_->show();
        loader_ = std::make_unique<MeasurementLoader>([shared] {
          std::unique_ptr<Measurement> m(std::move(*shared));
          delete shared;
          m->reprocess_saved();
          LoadOutcome out;
          out.meas = std::move(m);
          return out;
        });
        // Only done is connected, not progress, so the bar stays busy during reprocessing. No
        // load_finished is emitted here; wait_for_load keeps waiting because loader_ is set again.
        connect(loader_.get(), &MeasurementLoader::done, this, &Dulo::load_done);
        return;
      }
    }
  }

  {
    const WaitCursor wait;
    meas = std::move(outcome.meas);
    // Everything derived from the previous measurement is reset. This covers the checked
    // transects, the external-depth flag, every tab's "Default" state and the selected rows, so no
    // old row indexes into the new measurement.
    checked_transects_idx = Measurement::checked_transects(*meas);
    h_external_valid = Measurement::h_external_valid(*meas);
    for (auto& [name, state] : tab_settings) state = QStringLiteral("Default");
    transect_row = 0;
    mb_row = 0;
    mb_row_selected = 0;
    config_gui();
    // `change` makes tab_manager rebuild the main tab rather than keep what it drew for the old
    // measurement.
    change = true;
    tab_manager(0);
  }
  if (!meas->load_warnings.empty()) {
    QStringList lines;
    for (const std::string& w : meas->load_warnings) lines << QString::fromStdString(w);
    // All load warnings appear together, joined by "; ", in the status bar for 15 seconds.
    statusBar()->showMessage(lines.join(QStringLiteral("; ")), 15000);
  }
  emit load_finished(true);
}

void Dulo::wait_for_load() {
  // The loop also covers the reprocessing stage, because load_done sets loader_ again before
  // returning.
  while (loader_) {
    // Once the worker has finished, events are handled without blocking so the queued done call is
    // delivered. Before that, each pass sleeps up to 50 ms waiting for events.
    if (loader_->finished())
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
}

// ---------------------------------------------------------------------------------------------
// Saving

void Dulo::save_measurement() {
  if (!meas) return;
  QString name;
  if (sticky_settings) {
    SaveMeasurementDialog dialog(this, *sticky_settings, Dulo_version);
    name = dialog.full_Name;
  } else {
    SaveMeasurementDialog dialog(this, settingsFile.toStdString(), Dulo_version);
    name = dialog.full_Name;
  }
  // An empty name means the save dialog was cancelled.
  if (name.isEmpty()) return;

  const QDateTime now = prompts().now();
  std::string q_label = units.label_Q;
  // The first and last characters of the label are dropped, so a six-character label keeps its
  // middle four. A label shorter than two characters is used whole.
  if (q_label.size() >= 2) q_label = q_label.substr(1, q_label.size() - 2);
  const std::string comment =
      file_saved_comment(*meas, to_tm(now), prompts().login_name().toStdString(), units.Q, q_label);
  // The save comment is added before writing, so the file itself records the save.
  meas->comments.push_back(comment);
  comments_tab();

  try {
    const WaitCursor wait;
    std::optional<std::vector<Index>> subset;
    // An empty optional means every transect is saved; otherwise only the checked ones are.
    if (!save_all) subset = checked_transects_idx;
    // The path returned by save_matlab_file replaces the chosen name. The XML name and the style
    // sheet's folder are derived from it.
    name = QString::fromStdString(
        Meas2Matlab::save_matlab_file(*meas, name.toStdString(), Dulo_version.toStdString(), subset));
  } catch (const std::exception& e) {
    // Nothing was saved: the comment that would have recorded the save goes again.
    meas->comments.pop_back();
    comments_tab();
    popup_message(this, QString::fromUtf8(e.what()));
    return;
  }
  try {
    const WaitCursor wait;
    // The last four characters are replaced, so "x_Dulo.mat" becomes "x_Dulo.xml".
    const QString xml = name.left(name.size() - 4) + QStringLiteral(".xml");
    meas->xml_output(Dulo_version.toStdString(), xml.toStdString());
  } catch (const std::exception& e) {
    // The measurement is saved (with its comment); only its summary is missing.
    popup_message(this, QStringLiteral("The measurement was saved to ") + name +
                            QStringLiteral(", but its XML summary could not be written: ") +
                            QString::fromUtf8(e.what()));
    // Returning here also skips the style-sheet copy and the confirmation box.
    return;
  }

  if (save_stylesheet) {
    const QString source =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("DuloStylesheet.xsl"));
    const QString target = QFileInfo(name).dir().filePath(QStringLiteral("DuloStylesheet.xsl"));
    // The canonical paths differ whenever the save folder is not the program's own folder, and
    // then the style sheet is copied. When the target does not exist yet, its canonical path is
    // empty and so differs.
    if (QFileInfo::exists(source) && QFileInfo(source).canonicalFilePath() !=
                                         QFileInfo(target).canonicalFilePath()) {
      // QFile::copy refuses to overwrite an existing file, so the old copy is removed first.
      QFile::remove(target);
      if (!QFile::copy(source, target)) {
        statusBar()->showMessage(QStringLiteral("The style sheet could not be copied to ") + target, 15000);
      } else {
        QFile copy(target);
        const QFileInfo info(source);
        // The copy gets the source's modification and access times. The file must be open for
        // setFileTime to apply.
        if (copy.open(QIODevice::ReadWrite)) {
          copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
          copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
        }
      }
    }
  }
  prompts().message(this, QMessageBox::Information, QStringLiteral("Save"),
                    QStringLiteral("Files (*_Dulo.mat and *_Dulo.xml) have been saved."), QString(),
                    QMessageBox::Ok, QMessageBox::Ok);
}

// ---------------------------------------------------------------------------------------------
// Comments

void Dulo::add_comment() {
  // The dialog's title is the text of the current tab. The comment is kept only when a measurement
  // is loaded.
  Comment dialog(tab_all->tabText(tab_all->currentIndex()), this);
  if (prompts().exec(dialog) != QDialog::Accepted) return;
  if (meas) {
    meas->comments.push_back(dialog.text_edit_comment->toPlainText().toStdString());
    change = true;
    update_comments();
  }
}

void Dulo::update_comments(int tab_idx) {
  // With -1 the current tab is refreshed and current_tab is left alone. An explicit index is also
  // recorded as current_tab.
  if (tab_idx < 0)
    tab_idx = tab_all->currentIndex();
  else
    current_tab = tab_idx;
  // Tab 0 uses the main comments view, and tabs 1 to 10 use the shared view. Index 11, the twelfth
  // tab, gets neither.
  if (tab_idx == 0)
    comments_tab();
  else if (tab_idx <= 10)
    other_tab_comments_messages(tab_idx);
}

// ---------------------------------------------------------------------------------------------
// Transects used

void Dulo::select_q_transects() {
  if (!meas) return;
  Transects2Use dialog(*meas, units, std::nullopt, this);
  if (prompts().exec(dialog) != QDialog::Accepted) return;
  const WaitCursor wait;
  checked_transects_idx = dialog.selected_indices();
  // The measurement recomputes with the new choice before the tabs redraw from it. transect_row
  // goes back to 0 because the old row may no longer exist.
  meas->selected_transects_changed(checked_transects_idx);
  update_toolbar_trans_select();
  transect_row = 0;
  config_gui();
  change = true;
  tab_manager();
  update_toolbar_trans_select();
}

// ---------------------------------------------------------------------------------------------
// Navigation reference and composite tracks

void Dulo::set_nav_ref(const char* reference) {
  if (!meas) return;
  const WaitCursor wait;
  Settings s = meas->current_settings();
  // The discharges are copied before the new reference is applied, so tab_manager can set the old
  // values against the recomputed ones.
  const std::vector<QComp> old = discharge_copy();
  s["NavRef"] = std::string(reference);
  meas->apply_settings(s);
  update_toolbar_nav_ref();
  change = true;
  tab_manager(-1, &old);
}

void Dulo::set_ref_bt() { set_nav_ref("BT"); }
void Dulo::set_ref_gga() { set_nav_ref("GGA"); }
void Dulo::set_ref_vtg() { set_nav_ref("VTG"); }

void Dulo::comp_tracks_on() {
  // The reference is read from the first checked transect, so with none checked nothing is
  // changed.
  if (!meas || checked_transects_idx.empty()) return;
  const TransectData& first = meas->transects[static_cast<std::size_t>(checked_transects_idx[0])];
  bool refused = false;
  for (const MovingBedTests& test : meas->mb_tests) {
    // Composite tracks are refused whenever any selected moving-bed test reports "Yes" while
    // bottom track is the reference.
    if (test.selected && test.moving_bed == "Yes" && first.w_vel.nav_ref == "BT") {
      prompts().message(this, QMessageBox::Information, QStringLiteral("Composite Tracks Message"),
                        QStringLiteral("A moving-bed condition exists and BT is the current "
                                       "reference,composite tracks cannot be used in this "
                                       "situation."),
                        QString(), QMessageBox::Ok, QMessageBox::Ok);
      refused = true;
    }
  }
  if (refused) return;
  set_comp_tracks("On");
}

// Turning composite tracks off is never refused.
void Dulo::comp_tracks_off() { set_comp_tracks("Off"); }

void Dulo::set_comp_tracks(const char* setting) {
  if (!meas) return;
  const WaitCursor wait;
  Settings s = meas->current_settings();
  s["CompTracks"] = std::string(setting);
  meas->apply_settings(s);
  update_toolbar_composite_tracks();
  change = true;
  tab_manager();
}

// ---------------------------------------------------------------------------------------------
// Options

void Dulo::dulo_options() {
  Options dialog(this);
  const bool si = units.ID == "SI";
  dialog.rb_si->setChecked(si);
  dialog.rb_english->setChecked(!si);
  dialog.rb_All->setChecked(save_all);
  dialog.rb_checked->setChecked(!save_all);
  dialog.cb_stylesheet->setChecked(save_stylesheet);
  if (prompts().exec(dialog) != QDialog::Accepted) return;
  const WaitCursor wait;
  // A key missing from the settings file is created. Any other failure goes to the status bar for
  // 10 seconds. Without sticky settings, choices last for this session only.
  const auto store = [this](const std::string& key, const SettingValue& value) {
    if (!sticky_settings) return;
    try {
      try {
        sticky_settings->set(key, value);
      } catch (const MissingSettingError&) {
        sticky_settings->new_key(key, value);
      }
    } catch (const std::exception& e) {
      statusBar()->showMessage(QString::fromUtf8(e.what()), 10000);
    }
  };
  const bool to_si = dialog.rb_si->isChecked();
  // Units are converted only when the system actually changed, and the choice is stored.
  if (to_si != si) {
    units = units_conversion(to_si ? "SI" : "English");
    store("UnitsID", std::string(to_si ? "SI" : "English"));
    // The main tab is rebuilt in the new units when it is next shown (at once below when it is
    // the current tab).
    change = true;
  }
  // save_all is kept in the window only, while the style-sheet choice is also stored.
  save_all = dialog.rb_All->isChecked();
  save_stylesheet = dialog.cb_stylesheet->isChecked();
  store("StyleSheet", save_stylesheet);
  tab_manager();
}

// ---------------------------------------------------------------------------------------------
// Help and Google Earth

void Dulo::help() {
  const int choice = prompts().choose(
      this, QMessageBox::Question, QStringLiteral("Help Documents"), QString(),
      {QStringLiteral("Users Manual"), QStringLiteral("Technical Manual"), QStringLiteral("About"),
       QStringLiteral("Cancel")});
  static const char* const kFiles[] = {"Dulo_Users", "Dulo_Tech", "Dulo_About"};
  // The choice index picks from kFiles. Cancel, at index 3, or a closed box with a negative index,
  // opens nothing.
  if (choice < 0 || choice > 2) return;
  // The documents lie in Help beside the program: a PDF where one is installed, else the HTML
  // pages that come with Dulo.
  const QDir help(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Help")));
  // The PDF is preferred. The HTML page is used only when no PDF exists.
  QString path = help.filePath(QString::fromLatin1(kFiles[choice]) + QStringLiteral(".pdf"));
  if (!QFileInfo::exists(path))
    path = help.filePath(QString::fromLatin1(kFiles[choice]) + QStringLiteral(".html"));
  if (!QFileInfo::exists(path) || !prompts().open_url(QUrl::fromLocalFile(path)))
    popup_message(this, QStringLiteral("The document ") + path + QStringLiteral(" could not be opened."));
}

void Dulo::plot_google_earth() {
  if (!meas) return;
  // Files go to the current directory unless the sticky settings hold a non-empty "Folder" text.
  // Errors reading that setting are ignored.
  std::string folder = QDir::currentPath().toStdString();
  if (sticky_settings) {
    try {
      const SettingValue v = sticky_settings->get("Folder");
      if (const auto* text = std::get_if<std::string>(&v); text && !text->empty()) folder = *text;
    } catch (const std::exception&) {
    }
  }
  // The file name is built from the folder and the current time. Only the checked transects are
  // written.
  const std::string file = kml_file_name(folder, to_tm(prompts().now()));
  try {
    write_kml_ship_tracks(file, *meas, checked_transects_idx);
  } catch (const std::exception& e) {
    popup_message(this, QString::fromUtf8(e.what()));
    return;
  }
  // A written file that no program opens is reported, but the file stays.
  if (!prompts().open_url(QUrl::fromLocalFile(QString::fromStdString(file))))
    popup_message(this, QStringLiteral("The file ") + QString::fromStdString(file) +
                            QStringLiteral(" was written but no program could open it."));
}

}  // namespace dulo::gui
