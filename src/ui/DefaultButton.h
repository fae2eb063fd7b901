#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

// Return and Enter in a sheet. A focused push or tool button is pressed, since that is the button
// the focus ring shows; anywhere else the sheet's default button is pressed when it is shown and
// enabled, and nothing happens when it is not. A field that takes Return for itself (multi-line
// text) keeps it: the key never reaches the sheet. Escape is not handled here.
namespace DefaultButton {

// Handles `event` for `sheet` when it is Return or Enter (it is then accepted, whatever was
// pressed); false for every other key, which the caller passes on.
bool handleReturn(QWidget* sheet, QKeyEvent* event, QAbstractButton* defaultButton);

} // namespace DefaultButton
