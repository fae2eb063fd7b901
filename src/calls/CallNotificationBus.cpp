/*
 * Construction only passes on the parent; posting emits the signals directly.
 */
#include "calls/CallNotificationBus.h"

CallNotificationBus::CallNotificationBus(QObject* parent)
    : QObject(parent) {}

CallNotificationBus::~CallNotificationBus() = default;
