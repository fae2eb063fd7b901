#pragma once

#include "live/LiveModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <stop_token>

class LiveSession;

// The signed actions of one session: an action the service does only once the owner confirmed it,
// with the device key when this machine has a bound one, in the browser otherwise.
//
//   busy -> (bind this machine first when it could sign) -> device: options, sign, finish (the
//   finish sent once more when lost) | browser: start, browser step, exchange -> result -> reload
//
// Owned by its session and reaching it through a back-pointer; every step re-checks the session
// after a wait, since a dropped task keeps running after the session is gone.
class LiveSignedActions final {
public:
    explicit LiveSignedActions(LiveSession& session);

    // Throws; a second action while one runs is refused.
    [[nodiscard]] QCoro::Task<LiveActionResult> run(QString kind, QJsonObject data, std::stop_token stop);

    // The sentence the owner check shows for `kind`.
    [[nodiscard]] static QString reasonFor(const QString& kind);

private:
    [[nodiscard]] QCoro::Task<QByteArray> perform(QString kind, QJsonObject data, std::stop_token stop);
    [[nodiscard]] QCoro::Task<QByteArray> performWithDeviceKey(QString kind, QJsonObject data,
                                                               std::stop_token stop);
    [[nodiscard]] QCoro::Task<QByteArray> performInBrowser(QString kind, QJsonObject data,
                                                           std::stop_token stop);

    LiveSession& m_session;
};
