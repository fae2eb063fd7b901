#pragma once

#include <QObject>
#include <QPointer>

class CallVideoRenderSource;
class QVideoSink;

// The place one video view shows one render source: a video sink that the mounted source feeds and
// the mirror flag it was mounted with. No widget here: a view (ui/VideoRenderView) owns one host and
// paints the frames its sink receives; tests read the sink directly.
class CallVideoHost final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool mirrored READ isMirrored NOTIFY mirroredChanged)

public:
    explicit CallVideoHost(QObject* parent = nullptr);
    // A source that still counts this host finds it gone through its weak hold.
    ~CallVideoHost() override;

    [[nodiscard]] QVideoSink* sink() const { return m_sink; }
    [[nodiscard]] bool isMirrored() const { return m_mirrored; }
    // The source shown now, if any.
    [[nodiscard]] const CallVideoRenderSource* source() const { return m_source.data(); }
    [[nodiscard]] bool shows(const CallVideoRenderSource* source) const {
        return source && m_source.data() == source;
    }

    // For sources: `source` now owns the host, displacing any other.
    void attach(CallVideoRenderSource* source, bool mirrored);
    // For sources: gives the host back, blank, when `source` still owns it; false otherwise.
    bool detach(const CallVideoRenderSource* source);

Q_SIGNALS:
    void mirroredChanged();
    void sourceChanged();

private:
    QVideoSink* const m_sink; // child
    QPointer<CallVideoRenderSource> m_source;
    bool m_mirrored = false;
};
