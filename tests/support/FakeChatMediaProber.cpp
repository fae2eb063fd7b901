/*
 * Keeps two tables keyed by path, one of results and one of exceptions, which tests fill through
 * answer() and fail(). probe() notes the path before it returns or throws, so probedPaths() lists
 * failed probes too. One mutex guards both tables and that list.
 */
#include "FakeChatMediaProber.h"

void FakeChatMediaProber::answer(const QString& path, const ChatMediaProbe& probe) {
    const std::lock_guard lock(m_mutex);
    m_answers.insert(path, probe);
}

void FakeChatMediaProber::fail(const QString& path, std::exception_ptr error) {
    const std::lock_guard lock(m_mutex);
    m_failures.insert(path, std::move(error));
}

ChatMediaProbe FakeChatMediaProber::probe(const QString& path) const {
    const std::lock_guard lock(m_mutex);
    m_probed.append(path);
    // A failure wins over an answer for the same path, so answer() does not undo an earlier
    // fail().
    if (const auto failure = m_failures.find(path); failure != m_failures.end()) {
        std::rethrow_exception(*failure);
    }
    if (const auto answer = m_answers.find(path); answer != m_answers.end()) {
        return *answer;
    }
    throw ChatMediaLoadError(-2);
}

QStringList FakeChatMediaProber::probedPaths() const {
    const std::lock_guard lock(m_mutex);
    return m_probed;
}

ChatMediaProbe fakeVideoProbe(int width, int height, int audioTracks, double seconds) {
    ChatMediaProbe probe;
    probe.video = ChatVideoTrackInfo{QSizeF(width, height), QTransform()};
    probe.audioTrackCount = audioTracks;
    probe.durationSeconds = seconds;
    return probe;
}
