#pragma once

#include "platform/BrowserLauncher.h"

#include <QList>
#include <QUrl>

// A browser that records the pages it was asked to open and can refuse them.
class RecordingBrowserLauncher final : public BrowserLauncher {
public:
    struct Opened {
        QUrl url;
        bool ephemeral = false;
    };

    [[nodiscard]] bool open(const QUrl& url, bool ephemeral) override {
        opened.append(Opened{url, ephemeral});
        return !refuses;
    }

    QList<Opened> opened;
    bool refuses = false;
};
