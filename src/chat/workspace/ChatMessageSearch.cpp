#include "chat/workspace/ChatMessageSearch.h"

#include "chat/timeline/ChatDatePresentation.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace chat_search {

namespace {

// Languages whose case mapping differs from the root one (dotted and dotless i, Lithuanian dots).
bool hasOwnCaseMapping(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani ||
           language == QLocale::Lithuanian;
}

bool startsInsideCharacter(const QString& text, qsizetype position) {
    if (position <= 0 || position >= text.size()) {
        return false;
    }
    const QChar next = text.at(position);
    return next.isMark() || next.isLowSurrogate() || next.unicode() == 0x200D;
}

} // namespace

QString trimmedQuery(const QString& typed) {
    return typed.trimmed();
}

Matcher::Matcher(const QString& query, const QLocale& locale)
    : m_locale(locale)
    , m_localeCase(hasOwnCaseMapping(locale)) {
    m_query = fold(query);
}

QString Matcher::fold(const QString& text) const {
    // Composing is a quick check and no copy for a text already composed, which nearly all are.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    return m_localeCase ? m_locale.toLower(composed) : composed;
}

bool Matcher::matches(const QString& text) const {
    if (m_query.isEmpty() || text.isEmpty()) {
        return false;
    }
    const QString folded = fold(text);
    // Without a language of its own the comparison folds case letter by letter in place, so a
    // message costs no copy.
    const Qt::CaseSensitivity sensitivity = m_localeCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype from = folded.indexOf(m_query, 0, sensitivity); from >= 0;
         from = folded.indexOf(m_query, from + 1, sensitivity)) {
        // A hit must cover whole characters at both ends: a query never ends before the accent
        // that belongs to its last letter, nor starts on an accent of the text.
        if (!startsInsideCharacter(folded, from + m_query.size()) && !startsInsideCharacter(folded, from)) {
            return true;
        }
    }
    return false;
}

QList<Hit> matchingMessages(const QString& query, const QList<Conversation>& conversations,
                            const QLocale& locale, qsizetype limit) {
    if (query.isEmpty() || limit == 0) {
        return {};
    }
    const Matcher matcher(query, locale);
    // Keys and places only: the messages themselves are copied once, into the result.
    struct Keyed {
        qint64 key;
        qsizetype order;
        const QUuid* peerID;
        const ChatDisplayedMessage* message;
    };
    std::vector<Keyed> keyed;
    for (const auto& [peerID, messages] : conversations) {
        for (const ChatDisplayedMessage& message : messages) {
            if (!message.text || !matcher.matches(*message.text)) {
                continue;
            }
            const std::optional<QDateTime> date = ChatDatePresentation::date(message.sentAt);
            // An unreadable time sorts with the earliest possible instant, behind every real one.
            const qint64 key = date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            keyed.push_back(Keyed{key, qsizetype(keyed.size()), &peerID, &message});
        }
    }
    // Newest first; equal keys keep the order in which they were found.
    const auto before = [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key > b.key : a.order < b.order;
    };
    const auto count = limit < 0 ? keyed.size() : std::min(keyed.size(), std::size_t(limit));
    std::partial_sort(keyed.begin(), keyed.begin() + std::ptrdiff_t(count), keyed.end(), before);
    QList<Hit> hits;
    hits.reserve(qsizetype(count));
    for (std::size_t index = 0; index < count; ++index) {
        hits.append(Hit{*keyed[index].peerID, *keyed[index].message});
    }
    return hits;
}

QList<Hit> searchResults(const QString& typed, const std::optional<QUuid>& selectedPeerID,
                         const QList<ChatDisplayedMessage>& selectedMessages, const QLocale& locale,
                         qsizetype limit) {
    if (!selectedPeerID) {
        return {};
    }
    return matchingMessages(trimmedQuery(typed), {Conversation{*selectedPeerID, selectedMessages}}, locale,
                            limit);
}

QList<Hit> globalSearchResults(const QString& typed, const ChatMessagesByPeer& messages,
                               const QLocale& locale, qsizetype limit) {
    const QString query = trimmedQuery(typed);
    if (query.isEmpty()) {
        return {};
    }
    QList<Conversation> conversations;
    conversations.reserve(messages.size());
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        conversations.append(Conversation{it.key(), it.value()});
    }
    return matchingMessages(query, conversations, locale, limit);
}

QString hitTitle(const ChatPeerList& peers, const QUuid& peerID) {
    for (const ChatPeer& peer : peers) {
        if (peer.id == peerID) {
            return peer.title;
        }
    }
    return QStringLiteral("Диалог");
}

QString hitText(const ChatDisplayedMessage& message) {
    return message.text ? *message.text : QStringLiteral("Вложение");
}

} // namespace chat_search
