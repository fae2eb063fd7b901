/*
 * Lays out attachment tiles in equal-width columns, row by row, and creates a tile's widget only
 * when its row comes into view. The entry list, the id order and the id-to-tile map are shared
 * state: setEntries replaces the first two and prunes the third, then arrange does the measuring,
 * making and placing in one pass. Resizing, moving and showing run the same pass again, while
 * heightForWidth runs it in a measuring mode that creates and moves nothing.
 */
#include "chat/ui/ChatSharedMediaGrid.h"

#include <QResizeEvent>
#include <QSet>

#include <algorithm>

ChatSharedMediaGrid::ChatSharedMediaGrid(MakeTile makeTile, TileHeight tileHeight, QWidget* parent)
    : QWidget(parent)
    , m_makeTile(std::move(makeTile))
    , m_tileHeight(std::move(tileHeight)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChatSharedMediaGrid::setEntries(const QList<ChatE2EE::AttachmentManifest>& entries) {
    m_entries.clear();
    m_order.clear();
    QSet<QUuid> listed;
    for (const ChatE2EE::AttachmentManifest& manifest : entries) {
        // One tile per attachment identity; a repeated identity keeps its first place.
        if (listed.contains(manifest.blobID())) {
            continue;
        }
        listed.insert(manifest.blobID());
        m_entries.append(manifest);
        m_order.append(manifest.blobID());
    }
    // Tiles of attachments no longer listed are deleted; the rest keep their widget and get their
    // new place in arrange. erase hands back the next iterator, so only the other branch advances.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!listed.contains(it.key())) {
            delete it.value();
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    updateGeometry();
    arrange(width(), true);
}

int ChatSharedMediaGrid::columnsFor(int width) const {
    // Each column needs its width plus one gap, but the last has no gap after it, so one gap is
    // added back. At width 560, usable is 546 and 546 / 180 gives 3 columns; at 100 it gives 0,
    // raised to 1 because arrange divides by the result.
    const int usable = width - 2 * kInset + kSpacing;
    return std::max(1, usable / (kMinimumColumnWidth + kSpacing));
}

int ChatSharedMediaGrid::columnCount() const {
    return columnsFor(width());
}

int ChatSharedMediaGrid::heightOf(qsizetype index, int columnWidth) const {
    // The estimate is also the floor, so making a tile never moves the places already in view.
    const int estimate = m_tileHeight ? m_tileHeight(m_entries[index]) : kMinimumColumnWidth;
    const QWidget* tile = m_tiles.value(m_order[index]);
    if (!tile) {
        return estimate;
    }
    return std::max(estimate, tile->hasHeightForWidth() ? tile->heightForWidth(columnWidth)
                                                        : tile->sizeHint().height());
}

QRect ChatSharedMediaGrid::shownArea() const {
    // Inside a scroll area, the part of the grid its viewport shows; otherwise the whole grid.
    const QWidget* viewport = parentWidget();
    if (!viewport) {
        return rect();
    }
    return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(rect());
}

int ChatSharedMediaGrid::arrange(int width, bool apply) {
    const int columns = columnsFor(width);
    const int columnWidth =
        std::max(kMinimumColumnWidth, (width - 2 * kInset - (columns - 1) * kSpacing) / columns);
    // An empty rectangle intersects no row, so neither a measuring pass nor a hidden grid makes
    // tiles; showEvent catches up later.
    const QRect shown = apply && isVisible() ? shownArea() : QRect();
    int y = kInset;
    for (qsizetype start = 0; start < m_order.size(); start += columns) {
        const qsizetype end = std::min(m_order.size(), start + columns);
        int rowHeight = 0;
        for (qsizetype index = start; index < end; ++index) {
            rowHeight = std::max(rowHeight, heightOf(index, columnWidth));
        }
        if (apply && shown.intersects(QRect(0, y, width, rowHeight))) {
            for (qsizetype index = start; index < end; ++index) {
                if (!m_tiles.contains(m_order[index])) {
                    QWidget* tile = m_makeTile(m_entries[index], this);
                    tile->show();
                    m_tiles.insert(m_order[index], tile);
                }
            }
        }
        if (apply) {
            for (qsizetype index = start; index < end; ++index) {
                if (QWidget* tile = m_tiles.value(m_order[index])) {
                    tile->setGeometry(kInset + int(index - start) * (columnWidth + kSpacing), y, columnWidth,
                                      rowHeight);
                }
            }
        }
        y += rowHeight + kSpacing;
    }
    // y stands one gap past the last row, so that gap is swapped for the bottom inset: a single
    // row 100 high leaves y at 122 and gives 124.
    return m_order.isEmpty() ? 2 * kInset : y - kSpacing + kInset;
}

int ChatSharedMediaGrid::heightForWidth(int width) const {
    // With apply false arrange changes no member, so casting away const only lets measuring and
    // placing share one calculation.
    return const_cast<ChatSharedMediaGrid*>(this)->arrange(width, false);
}

QSize ChatSharedMediaGrid::sizeHint() const {
    const int width = 2 * kInset + kMinimumColumnWidth;
    return {width, heightForWidth(std::max(width, this->width()))};
}

void ChatSharedMediaGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width(), true);
}

void ChatSharedMediaGrid::moveEvent(QMoveEvent* event) {
    // A scroll moves the grid under its viewport: places now in view get their tiles.
    QWidget::moveEvent(event);
    arrange(width(), true);
}

void ChatSharedMediaGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    arrange(width(), true);
}
