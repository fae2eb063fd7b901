#pragma once

#include "chat/store/ChatStore.h"
#include "chat/workspace/ChatMessageSearch.h"

#include <QAbstractButton>
#include <QList>

#include <functional>

class QLabel;
class QVBoxLayout;

// One search hit: the conversation's title in bold caption above the message text, at most two
// lines of it (the whole text in the tooltip). Both are outside text, shown plain.
class ChatSearchHitButton final : public QAbstractButton {
    Q_OBJECT
public:
    ChatSearchHitButton(const QString& title, const QString& text, bool captionText,
                        QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* textLabel() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
};

// Replaces the hit buttons above the closing stretch of `rows` (a column of `column`) with one per
// hit, each reporting its hit to `chosen` when clicked.
void fillSearchHitRows(QVBoxLayout* rows, QWidget* column, const QList<chat_search::Hit>& hits,
                       const ChatPeerList& peers, bool captionText,
                       const std::function<void(const chat_search::Hit&)>& chosen);
// The hit button at `index` of such rows, or none.
[[nodiscard]] QWidget* searchHitRow(QVBoxLayout* rows, int index);
