#pragma once

class QString;
class QToolButton;
class QWidget;

// A flat tool button that shows a symbol and is named by its tooltip: what it does is said on
// hover and to assistive technology alike, and the pointer says it can be clicked.
[[nodiscard]] QToolButton* iconButton(const QString& objectName, const QString& tooltip, QWidget* parent);
