#pragma once

class QKeyEvent;
class QPushButton;
class QWidget;

// Return and Enter in a sheet, one rule for every sheet and page: they press the sheet's default
// button, wherever the focus is, and nothing when the sheet has none. The default button is the
// confirming one, unless its action cannot be taken back (decline, delete, sign out): such a sheet
// has no default button, so a key pressed out of habit never takes the action. A focused button is
// pressed with Space, and its focus ring always shows which one that is. A field that takes Return
// for itself (multi-line text) keeps it: the key never reaches the sheet. Escape is not handled here.
namespace DefaultButton {

// Makes `button` the default of `sheet`; none leaves the sheet without one. Every push button of the
// sheet loses Qt's auto-default, which would hand Return to whichever button has the focus. Each
// time the sheet is shown its focus starts on its first field when it has one, else on `first`
// (the default button when not given; the dismissing one for a sheet without a default, so a
// Space pressed out of habit takes no action either).
void set(QWidget* sheet, QPushButton* button, QPushButton* first = nullptr);

// The button Return presses in `sheet` now: its default button while shown and enabled, else none.
[[nodiscard]] QPushButton* target(const QWidget* sheet);

// Handles `event` for `sheet` when it is Return or Enter (it is then accepted, whatever was
// pressed); false for every other key, which the caller passes on.
bool handleReturn(QWidget* sheet, QKeyEvent* event);

} // namespace DefaultButton
