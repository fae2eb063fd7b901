#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>

// The media tab's grid: as many columns of at least 170 px as fit, sharing the width, 10 px apart,
// inset by 12. A tile is made only once its place comes into view (an image decrypts its file when
// its tile is made), then kept while the attachment stays listed, so a player or an image keeps its
// state across changes of the list and scrolling.
class ChatSharedMediaGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumColumnWidth = 170;
    static constexpr int kSpacing = 10;
    static constexpr int kInset = 12;
    using MakeTile = std::function<QWidget*(const ChatE2EE::AttachmentManifest&, QWidget* parent)>;
    // The height a tile not yet made takes.
    using TileHeight = std::function<int(const ChatE2EE::AttachmentManifest&)>;

    ChatSharedMediaGrid(MakeTile makeTile, TileHeight tileHeight, QWidget* parent = nullptr);

    void setEntries(const QList<ChatE2EE::AttachmentManifest>& entries);
    [[nodiscard]] QWidget* tile(const QUuid& blobID) const { return m_tiles.value(blobID); }
    [[nodiscard]] int columnCount() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] int columnsFor(int width) const;
    [[nodiscard]] int heightOf(qsizetype index, int columnWidth) const;
    int arrange(int width, bool apply);
    [[nodiscard]] QRect shownArea() const;

    MakeTile m_makeTile;
    TileHeight m_tileHeight;
    QList<ChatE2EE::AttachmentManifest> m_entries;
    QList<QUuid> m_order;
    QHash<QUuid, QWidget*> m_tiles;
};
