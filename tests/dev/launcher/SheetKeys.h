#pragma once

#include <QStringList>

class QWidget;

// Checks the keys of one sheet or page of the walk against one rule: Return presses the sheet's
// default button wherever the focus is, the default is the confirming button unless its action
// cannot be taken back (then there is none), the focus opens on a field or that button, and a
// focused button shows its ring however it got the focus.
namespace SheetKeys {

// One line per problem found at the stop `name` showing `window` (empty when it passes, and for a
// window that is no sheet).
[[nodiscard]] QStringList inspect(QWidget* window, const QString& name);

} // namespace SheetKeys
