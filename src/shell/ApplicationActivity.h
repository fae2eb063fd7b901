#pragma once

#include "calls/CallApplicationState.h"

#include <QObject>

// The running application as the call services see it: active while one of its windows has the
// focus (a process without a GUI application counts as active), and the attention request passed
// on to whoever shows the windows.
class ApplicationActivity final : public QObject, public CallApplicationState {
    Q_OBJECT

public:
    explicit ApplicationActivity(QObject* parent = nullptr);
    ~ApplicationActivity() override;

    [[nodiscard]] bool isActive() const override;
    void requestCriticalAttention() override { Q_EMIT attentionRequested(); }

Q_SIGNALS:
    void attentionRequested();
};
