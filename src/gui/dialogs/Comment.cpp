/*
 * Builds the comment dialog's starting text from the tab name, the current time and the login
 * name, and puts the cursor after it so typing continues the prefix.
 */
#include "dialogs/Comment.h"

#include "Prompts.h"

#include <QTextCursor>

namespace dulo::gui {

Comment::Comment(const QString& tab_name, QWidget* parent) : QDialog(parent) {
  setupUi(this);
  text = prefix(tab_name, prompts().now(), prompts().login_name());
  text_edit_comment->setPlainText(text);
  text_edit_comment->moveCursor(QTextCursor::End);
  text_edit_comment->setFocus();
}

QString Comment::prefix(const QString& tab_name, const QDateTime& now, const QString& login) {
  QString p = QStringLiteral("[");
  // An empty tab name leaves out the tab part, so the prefix holds only the time and the login
  // name.
  if (!tab_name.isEmpty())
    p += tab_name + QStringLiteral(", ");
  p += now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(", ") + login +
       QStringLiteral("]:  ");
  return p;
}

}  // namespace dulo::gui
