#pragma once
// Entering a comment for the measurement. The edit starts with a prefix naming where the comment
// was made (the tab, when given), when and by whom: "[BT, 2026-12-17 09:05:07, hydro]:  ". The
// caller runs the dialog and, after OK, keeps the edit's text.

#include "ui_Comment.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

namespace dulo::gui {

class Comment : public QDialog, public Ui_Comment {
  Q_OBJECT
 public:
  // `tab_name` is the title of the tab the comment belongs to, or empty for none. The time and
  // user name come from prompts().now() and prompts().login_name().
  explicit Comment(const QString& tab_name = QString(), QWidget* parent = nullptr);

  // The prefix for a comment made at local time `now` by `login`.
  static QString prefix(const QString& tab_name, const QDateTime& now, const QString& login);

  QString text;  // the prefix the edit started with
};

}  // namespace dulo::gui
