/*
 * Answers whether the application has the focus from Qt's application state, after checking that
 * the running application object is a GUI one.
 */
#include "shell/ApplicationActivity.h"

#include <QGuiApplication>

ApplicationActivity::ApplicationActivity(QObject* parent)
    : QObject(parent) {}

ApplicationActivity::~ApplicationActivity() = default;

bool ApplicationActivity::isActive() const {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return true;
    }
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}
