#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

// Links in message text, found by our own rules: URLs with a scheme ("https://…", "file://…",
// "mailto:…"), bare "www." hosts (taken as http) and e-mail addresses (taken as mailto). Trailing
// punctuation of the sentence is left out, a closing bracket only when it has no opening partner in
// the link. A link stops at white space, control and bidirectional formatting characters, and
// at < > " `. A letter with the combining marks after it is one character of an address's domain.
namespace chat_links {

struct Link {
    QUrl url;     // what opening uses
    QString text; // the link as the message writes it: shown and copied as is, never decoded
};

// Every link of the text, in text order; a link that occurs twice is found twice.
[[nodiscard]] QList<Link> detectLinks(QStringView text);

// Only web and mail links go to the desktop's handler; any other scheme (file:, a custom one) from a
// friend's text must never start a local program, so it is only shown and copied.
[[nodiscard]] bool opensInDesktop(const QUrl& url);

} // namespace chat_links
