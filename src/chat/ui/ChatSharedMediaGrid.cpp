#include "chat/ui/ChatSharedMediaGrid.h"

#include <QResizeEvent>
#include <QSet>

#include <algorithm>

ChatSharedMediaGrid::ChatSharedMediaGrid(MakeTile makeTile, QWidget* parent)
    : QWidget(parent)
    , m_makeTile(std::move(makeTile)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChatSharedMediaGrid::setEntries(const QList<ChatE2EE::AttachmentManifest>& entries) {
    QList<QUuid> order;
    QSet<QUuid> listed;
    for (const ChatE2EE::AttachmentManifest& manifest : entries) {
        // One tile per attachment identity; a repeated identity keeps its first place.
        if (listed.contains(manifest.blobID())) {
            continue;
        }
        listed.insert(manifest.blobID());
        order.append(manifest.blobID());
        if (!m_tiles.contains(manifest.blobID())) {
            QWidget* tile = m_makeTile(manifest, this);
            tile->show();
            m_tiles.insert(manifest.blobID(), tile);
        }
    }
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!listed.contains(it.key())) {
            delete it.value();
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    m_order = order;
    updateGeometry();
    arrange(width(), true);
}

int ChatSharedMediaGrid::columnsFor(int width) const {
    const int usable = width - 2 * kInset + kSpacing;
    return std::max(1, usable / (kMinimumColumnWidth + kSpacing));
}

int ChatSharedMediaGrid::columnCount() const {
    return columnsFor(width());
}

int ChatSharedMediaGrid::arrange(int width, bool apply) const {
    const int columns = columnsFor(width);
    const int columnWidth =
        std::max(kMinimumColumnWidth, (width - 2 * kInset - (columns - 1) * kSpacing) / columns);
    int y = kInset;
    for (qsizetype start = 0; start < m_order.size(); start += columns) {
        int rowHeight = 0;
        for (qsizetype index = start; index < std::min(m_order.size(), start + columns); ++index) {
            const QWidget* tile = m_tiles.value(m_order[index]);
            rowHeight = std::max(rowHeight, tile->hasHeightForWidth() ? tile->heightForWidth(columnWidth)
                                                                      : tile->sizeHint().height());
        }
        if (apply) {
            for (qsizetype index = start; index < std::min(m_order.size(), start + columns); ++index) {
                const int column = int(index - start);
                m_tiles.value(m_order[index])
                    ->setGeometry(kInset + column * (columnWidth + kSpacing), y, columnWidth, rowHeight);
            }
        }
        y += rowHeight + kSpacing;
    }
    return m_order.isEmpty() ? 2 * kInset : y - kSpacing + kInset;
}

int ChatSharedMediaGrid::heightForWidth(int width) const {
    return arrange(width, false);
}

QSize ChatSharedMediaGrid::sizeHint() const {
    const int width = 2 * kInset + kMinimumColumnWidth;
    return {width, heightForWidth(std::max(width, this->width()))};
}

void ChatSharedMediaGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width(), true);
}
