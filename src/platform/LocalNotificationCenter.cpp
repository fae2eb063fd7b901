/*
 * Defines the notification interface's virtual destructor out of line, once.
 */
#include "platform/LocalNotificationCenter.h"

LocalNotificationCenter::~LocalNotificationCenter() = default;
