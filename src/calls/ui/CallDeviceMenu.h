#pragma once

#include "calls/CallMediaSession.h"
#include "calls/core/CallState.h"

#include <QList>
#include <QString>

#include <optional>

// The sections of the call window's device menu: microphones, speakers and, for a video call,
// cameras, each device with a mark on the selected one. A section without devices says so.
struct CallDeviceMenuSection {
    struct Row {
        QString id;
        QString name;
        bool selected = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    QString title;
    CallState::DeviceKind kind = CallState::DeviceKind::Microphone;
    QList<Row> rows; // empty: the one line "Нет доступных устройств"

    friend bool operator==(const CallDeviceMenuSection&, const CallDeviceMenuSection&) = default;

    [[nodiscard]] static QString emptyText();
    [[nodiscard]] static QList<CallDeviceMenuSection> of(const CallDeviceCatalog& devices,
                                                         std::optional<CallState::Media> media);
};
