#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "chat/store/ChatStore.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QUuid>

#include <utility>

// Search over the decrypted texts held in memory: only the message's own text is searched (never
// file names, reply quotes or request cards), hits come newest first.
namespace chat_search {

inline constexpr qsizetype kPanelHitLimit = 30;
inline constexpr qsizetype kGlobalHitLimit = 50;

struct Hit {
    QUuid peerID;
    ChatDisplayedMessage message;
};

using Conversation = std::pair<QUuid, QList<ChatDisplayedMessage>>;

// The typed text without white space and line breaks at either end.
[[nodiscard]] QString trimmedQuery(const QString& typed);

// Case-insensitive containment in the given locale, diacritics kept. Both sides are compared in
// composed form, and a match never ends inside a character: "e" does not find "é" written as "e" and a
// combining accent.
class Matcher final {
public:
    Matcher(const QString& query, const QLocale& locale);
    [[nodiscard]] bool matches(const QString& text) const;

private:
    [[nodiscard]] QString fold(const QString& text) const;

    QLocale m_locale;
    bool m_localeCase = false;
    QString m_query;
};

// Hits in conversation order then stored order, stably sorted newest first by the parsed send time;
// an unreadable time sorts after every readable one. `query` is already trimmed; empty gives none.
// A `limit` keeps only that many of the first hits (what a list shows); -1 keeps all.
[[nodiscard]] QList<Hit> matchingMessages(const QString& query, const QList<Conversation>& conversations,
                                          const QLocale& locale = QLocale(), qsizetype limit = -1);

// The open conversation's hits; none while nothing is selected.
[[nodiscard]] QList<Hit> searchResults(const QString& typed, const std::optional<QUuid>& selectedPeerID,
                                       const QList<ChatDisplayedMessage>& selectedMessages,
                                       const QLocale& locale = QLocale(), qsizetype limit = -1);
// Every loaded conversation's hits.
[[nodiscard]] QList<Hit> globalSearchResults(const QString& typed, const ChatMessagesByPeer& messages,
                                             const QLocale& locale = QLocale(), qsizetype limit = -1);

// The row texts of a hit: the conversation's title ("Диалог" when it is no longer listed) and the
// message text ("Вложение" without one).
[[nodiscard]] QString hitTitle(const ChatPeerList& peers, const QUuid& peerID);
[[nodiscard]] QString hitText(const ChatDisplayedMessage& message);

} // namespace chat_search
