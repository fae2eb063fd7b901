#pragma once

#include "chat/compose/ChatImageZoom.h"

#include <QImage>
#include <QList>
#include <QWidget>

// The decoded picture of a preview: the image at the size it was decoded to, halved copies down to
// a small one (so a fitted or zoomed-out view draws from a copy near its size), and the file's
// natural size, which a picture too large to decode whole exceeds.
struct ChatPreviewPicture {
    QList<QImage> levels; // levels[0] the decoded image, then each half of the one before
    QSize naturalSize;

    [[nodiscard]] bool isNull() const { return levels.isEmpty() || levels.first().isNull(); }
    // Pixels held, for the memory bound.
    [[nodiscard]] qint64 bytes() const;
};

// The preview's image area inside its scroll area: the box of the zoom, centred in a frame at least
// as large as the visible area. Painting draws only the exposed part, from the level nearest the
// drawn size, so a zoom step costs the visible area and never a rescaled copy of the whole image.
class ChatImagePreviewCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit ChatImagePreviewCanvas(QWidget* parent = nullptr);

    void setPicture(ChatPreviewPicture picture);
    void setZoom(const ChatImageZoom& zoom);
    // The visible area of the scroll area around it.
    void setVisibleArea(QSize area);
    [[nodiscard]] const ChatPreviewPicture& picture() const { return m_picture; }
    // Where the image is drawn, in the canvas's coordinates.
    [[nodiscard]] QRectF imageRect() const;
    // The level painting draws from at this drawn size: the smallest still as large.
    [[nodiscard]] const QImage& levelFor(QSizeF drawn) const;

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void relayout();

    ChatPreviewPicture m_picture;
    ChatImageZoom m_zoom;
    QSize m_visibleArea;
};
