#include "screens/DesktopScreens.h"

#include <QWidget>

QWidget* DesktopScreens::makeWelcome(AccountTab&, QWidget* parent) {
    return new QWidget(parent);
}

QWidget* DesktopScreens::makeSignedIn(AccountTab&, QWidget* parent) {
    return new QWidget(parent);
}

QWidget* DesktopScreens::makeSettings(UpdateController&, NotificationController&, UserDefaults&,
                                      QWidget* parent) {
    return new QWidget(parent);
}
