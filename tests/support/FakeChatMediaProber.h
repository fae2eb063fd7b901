#pragma once

#include "chat/media/export/ChatMediaProber.h"

#include <QHash>
#include <QStringList>

#include <exception>
#include <mutex>

// Answers probes from a table of paths; a path without an entry fails as an unreadable file. Safe to
// call from the worker threads the probe runs on.
class FakeChatMediaProber final : public ChatMediaProber {
public:
    void answer(const QString& path, const ChatMediaProbe& probe);
    void fail(const QString& path, std::exception_ptr error);

    [[nodiscard]] ChatMediaProbe probe(const QString& path) const override;
    [[nodiscard]] QStringList probedPaths() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, ChatMediaProbe> m_answers;
    QHash<QString, std::exception_ptr> m_failures;
    mutable QStringList m_probed;
};

// A probe of an upright video track of `width` × `height` with `audioTracks` sound tracks.
[[nodiscard]] ChatMediaProbe fakeVideoProbe(int width, int height, int audioTracks = 1, double seconds = 3);
