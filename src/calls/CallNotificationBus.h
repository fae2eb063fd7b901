#pragma once

#include <QObject>
#include <QUuid>

#include <optional>

// The application-wide notices about calls, one object per process, passed to whoever posts or
// listens. Signals carry the call id; nothing here holds state.
class CallNotificationBus final : public QObject {
    Q_OBJECT

public:
    explicit CallNotificationBus(QObject* parent = nullptr);
    ~CallNotificationBus() override;

    void postCallMediaWillStart(const QUuid& callID) { Q_EMIT velarinCallMediaWillStart(callID); }
    void postCallMediaDidEnd(const QUuid& callID) { Q_EMIT velarinCallMediaDidEnd(callID); }
    void postOpenCall(const QUuid& callID, const std::optional<QUuid>& profileID) {
        Q_EMIT velarinOpenCall(callID, profileID);
    }

Q_SIGNALS:
    // A call has reserved camera and microphone: players stop, chat recordings are discarded.
    void velarinCallMediaWillStart(const QUuid& callID);
    // That call's reservation is over.
    void velarinCallMediaDidEnd(const QUuid& callID);
    // A call is to be shown; the tab's id when the sender knows it.
    void velarinOpenCall(const QUuid& callID, const std::optional<QUuid>& profileID);
};
