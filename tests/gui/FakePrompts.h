#pragma once
// A scripted stand-in for the window's prompts. Each kind of prompt takes its answers from a
// queue; a prompt that finds its queue empty was not expected, fails the running test and is
// answered as if cancelled. Every prompt shown is recorded, so tests can check titles and texts.

#include "Prompts.h"

#include <QDialog>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace dulo::gui::testing {

struct ShownPrompt {
  QString kind;  // "message", "choose", "open", "save", "exec"
  QString title;
  QString text;
  QString informative;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class FakePrompts : public Prompts {
 public:
  std::vector<ShownPrompt> shown;
  std::deque<QMessageBox::StandardButton> answers;
  std::deque<int> choices;
  std::deque<QStringList> open_answers;
  std::deque<QString> save_answers;
  // Each runs one dialog: sets its widgets as a user would and returns Accepted or Rejected.
  std::deque<std::function<int(QDialog&)>> dialogs;
  std::vector<QUrl> opened;
  bool open_url_succeeds = true;
  QDateTime clock = QDateTime(QDate(2026, 12, 17), QTime(9, 5, 7));
  QString login = QStringLiteral("hydro");
  QString last_save_proposal;

  QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, const QString& informative,
                                      QMessageBox::StandardButtons,
                                      QMessageBox::StandardButton default_button) override {
    shown.push_back({"message", title, text, informative, icon});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected message box: " << title.toStdString() << ": "
                    << text.toStdString() << " " << informative.toStdString();
      return default_button;
    }
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  int choose(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QStringList&) override {
    shown.push_back({"choose", title, text, {}, icon});
    if (choices.empty()) {
      ADD_FAILURE() << "unexpected choice box: " << title.toStdString();
      return -1;
    }
    int c = choices.front();
    choices.pop_front();
    return c;
  }
  QStringList open_file_names(QWidget*, const QString& caption, const QString&,
                              const QString& filters) override {
    shown.push_back({"open", caption, filters, {}, QMessageBox::NoIcon});
    if (open_answers.empty()) {
      ADD_FAILURE() << "unexpected open-file chooser";
      return {};
    }
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
  }
  QString save_file_name(QWidget*, const QString& caption, const QString& proposed,
                         const QString& filters, const QString&) override {
    shown.push_back({"save", caption, filters, proposed, QMessageBox::NoIcon});
    last_save_proposal = proposed;
    if (save_answers.empty()) {
      ADD_FAILURE() << "unexpected save-file chooser";
      return {};
    }
    auto a = save_answers.front();
    save_answers.pop_front();
    return a;
  }
  int exec(QDialog& dialog) override {
    shown.push_back({"exec", dialog.windowTitle(), {}, {}, QMessageBox::NoIcon});
    if (dialogs.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
      return QDialog::Rejected;
    }
    auto f = std::move(dialogs.front());
    dialogs.pop_front();
    return f(dialog);
  }
  bool open_url(const QUrl& url) override {
    opened.push_back(url);
    return open_url_succeeds;
  }
  QDateTime now() override { return clock; }
  QString login_name() override { return login; }

  // Every scripted answer was used.
  void expect_all_used() const {
    EXPECT_TRUE(answers.empty()) << answers.size() << " message answers left";
    EXPECT_TRUE(choices.empty());
    EXPECT_TRUE(open_answers.empty());
    EXPECT_TRUE(save_answers.empty());
    EXPECT_TRUE(dialogs.empty()) << dialogs.size() << " dialogs left";
  }
};

// Puts a FakePrompts in place for the scope and restores the previous prompts after it.
class ScopedFakePrompts {
 public:
  ScopedFakePrompts() {
    auto p = std::make_unique<FakePrompts>();
    fake_ = p.get();
    previous_ = set_prompts(std::move(p));
  }
  ~ScopedFakePrompts() { set_prompts(std::move(previous_)); }
  FakePrompts* operator->() { return fake_; }
  FakePrompts& operator*() { return *fake_; }

 private:
  FakePrompts* fake_ = nullptr;
  std::unique_ptr<Prompts> previous_;
};

}  // namespace dulo::gui::testing
