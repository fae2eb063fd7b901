/*
 * Gives every transport failure the same Russian text, whatever its kind.
 */
#include "calls/core/CallModel.h"

QString CallTransportFailure::description() const {
    return QStringLiteral("Сервер вернул некорректные параметры звонка.");
}
