#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

class CallVideoRenderSource;

// The place one video view shows one render source: the picture the mounted source gave it last and
// the mirror flag it was mounted with. No widget here: a view (ui/VideoRenderView) owns one host and
// paints its pictures; tests read the picture directly. Pictures, not the media library's frames, so
// that showing video needs none of the media libraries.
class CallVideoHost final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool mirrored READ isMirrored NOTIFY mirroredChanged)

public:
    explicit CallVideoHost(QObject* parent = nullptr);
    // A source that still counts this host finds it gone through its weak hold.
    ~CallVideoHost() override;

    // The picture shown now; null while none.
    [[nodiscard]] const QImage& frame() const { return m_frame; }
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
    // For sources: the picture to show now; a null one blanks the host. Announced every time.
    void setFrame(QImage frame);

Q_SIGNALS:
    void mirroredChanged();
    void sourceChanged();
    void frameChanged();

private:
    QImage m_frame;
    QPointer<CallVideoRenderSource> m_source;
    bool m_mirrored = false;
};
