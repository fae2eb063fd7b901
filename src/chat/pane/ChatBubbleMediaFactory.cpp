#include "chat/pane/ChatBubbleMediaFactory.h"

#include "core/Async.h"

#include <QCoroTask>
#include <QFontMetrics>
#include <QPushButton>

namespace {
// A file name is outside text and may be of any length: the button shows it cut, whole in its tooltip.
constexpr int kFileRowTextWidth = 280;
} // namespace

QWidget* ChatFileRowMediaFactory::createMediaView(const ChatBubbleMedia& media, QWidget* parent) {
    return fileRow(media, parent);
}

QWidget* ChatFileRowMediaFactory::fileRow(const ChatBubbleMedia& media, QWidget* parent) {
    auto* button = new QPushButton(parent);
    const QString title = ChatBubblePresentation::fileRowTitle(media.manifest);
    // QPushButton draws its text plain; the mnemonic ampersand is the only interpretation to undo.
    QString shown = button->fontMetrics().elidedText(title.left(1024), Qt::ElideMiddle, kFileRowTextWidth);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    button->setText(QStringLiteral("\U0001F4C4 ") + shown);
    // A tooltip guesses at markup: escaped and wrapped, the name shows as written.
    button->setToolTip(QStringLiteral("<qt>%1</qt>").arg(title.left(1024).toHtmlEscaped()));
    button->setAccessibleName(title.left(1024));
    button->setObjectName(QStringLiteral("chatFileRow"));
    QObject::connect(button, &QPushButton::clicked, button, [load = media.load, open = media.open, button] {
        if (!load) {
            return;
        }
        async::detach(*button, load(), [open](const std::optional<QUrl>& url) {
            if (url && open) {
                open(*url);
            }
        });
    });
    return button;
}
