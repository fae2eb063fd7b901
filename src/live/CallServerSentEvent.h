#pragma once

#include <QByteArray>
#include <QString>

// One event of the call event stream, the one form in which call events travel through the program.
struct CallServerSentEvent {
    QString id;
    QString event;
    QByteArray data; // the data lines joined with "\n", as UTF-8

    friend bool operator==(const CallServerSentEvent&, const CallServerSentEvent&) = default;
};
