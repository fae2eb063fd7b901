/*
 * Holds the source, mirroring and frame of one view and signals when they are set anew. Attaching
 * a source displaces the one before; detach acts only for the source shown now, so a late detach
 * by a displaced source leaves the new picture alone.
 */
#include "calls/CallVideoHost.h"

#include "calls/CallMediaSession.h"

CallVideoHost::CallVideoHost(QObject* parent)
    : QObject(parent) {}

CallVideoHost::~CallVideoHost() = default;

void CallVideoHost::attach(CallVideoRenderSource* source, bool mirrored) {
    // Compared before the members are overwritten. Attaching the same source again keeps its frame
    // and changes at most the mirroring.
    const bool sourceChanges = m_source.data() != source;
    const bool mirrorChanges = m_mirrored != mirrored;
    m_source = source;
    m_mirrored = mirrored;
    if (sourceChanges) {
        // The displaced source's last frame must not linger under the new one.
        setFrame(QImage());
        Q_EMIT sourceChanged();
    }
    if (mirrorChanges) {
        Q_EMIT mirroredChanged();
    }
}

bool CallVideoHost::detach(const CallVideoRenderSource* source) {
    if (!shows(source)) {
        return false;
    }
    m_source.clear();
    setFrame(QImage());
    Q_EMIT sourceChanged();
    return true;
}

void CallVideoHost::setFrame(QImage frame) {
    m_frame = std::move(frame);
    Q_EMIT frameChanged();
}
