/*
 * Sets up the options form; the caller presets and reads its controls.
 */
#include "dialogs/Options.h"

namespace dulo::gui {

Options::Options(QWidget* parent) : QDialog(parent) { setupUi(this); }

}  // namespace dulo::gui
