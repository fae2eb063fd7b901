#pragma once

#include "chat/media/playback/ChatInlinePlayback.h"

#include <QPushButton>
#include <QUrl>

#include <functional>

// A received file that is no image: a bordered button with a document symbol and the file's name
// ("Файл" when it has none), no size. A click fetches the file and opens it; when the fetch gives
// nothing, nothing happens. Every click fetches anew.
class ChatFileRowView final : public QPushButton {
    Q_OBJECT
public:
    using Open = std::function<void(const QUrl& localFile)>;
    static constexpr int kMaximumWidth = 320;

    ChatFileRowView(const QString& title, ChatInlineLoad load, Open open, QWidget* parent = nullptr);

    [[nodiscard]] const QString& title() const { return m_title; }

    // The whole name's width, at most kMaximumWidth, whatever is shown now: given less, the row cuts
    // the name to fit.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> fetchAndOpen();
    // The button's size around a text of `textWidth`.
    [[nodiscard]] QSize sizeAround(int textWidth) const;
    void elide(int width);

    QString m_title;
    ChatInlineLoad m_load;
    Open m_open;
};
