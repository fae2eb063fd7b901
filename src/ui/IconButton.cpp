/*
 * Builds an auto-raised tool button whose tooltip text doubles as its accessible name; icon and
 * click handler are left unset.
 */
#include "ui/IconButton.h"

#include <QToolButton>

QToolButton* iconButton(const QString& objectName, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
