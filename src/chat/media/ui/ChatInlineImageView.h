#pragma once

#include "chat/media/playback/ChatInlinePlayback.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class ChatImageCache;
class QAbstractButton;
class QPushButton;
class QStackedWidget;

// A received image inside a message bubble. Once shown, it loads its file by itself; the picture,
// decoded once through the cache and at most 320 × 360, opens the preview on a click. Without a
// file it offers "Показать изображение" to try again. A file that came but holds no picture it can
// show becomes a file row (its name, opened with the desktop's application), so nothing a friend
// sent is out of reach.
//
// Until the picture is there the view keeps one placeholder size, or the picture's own size when it
// was reserved, so the timeline around it changes height at most once, when the picture arrives.
//
// Children for tests, by object name: "inlineImage", "inlineImageSpinner", "inlineImageRetry",
// "inlineImageFile" (a ChatFileRowView).
class ChatInlineImageView final : public QWidget {
    Q_OBJECT
public:
    using Preview = std::function<void(const QUrl& localFile)>;
    using Open = std::function<void(const QUrl& localFile)>;
    static constexpr QSize kMaximumSize{320, 360};

    // `fileTitle` and `open` serve the file row a picture that cannot be shown turns into.
    ChatInlineImageView(ChatInlineLoad load, Preview preview, const QString& fileTitle, Open open,
                        ChatImageCache& cache, QWidget* parent = nullptr);
    ~ChatInlineImageView() override;

    [[nodiscard]] const std::optional<QUrl>& url() const { return m_url; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    // The picture shown; null while there is none.
    [[nodiscard]] const QImage& image() const { return m_image; }
    // The picture's size on screen; empty while there is none.
    [[nodiscard]] QSize pictureSize() const;
    // Whether the file came and holds no picture that can be shown: it is offered as a file.
    [[nodiscard]] bool showsAsFile() const { return m_fileRow != nullptr; }

    // Takes `size` (known from an earlier view of the same picture) while the picture loads.
    void reserve(QSize size);

    // Loads the file unless it is held or loading, or shown as a file.
    void resolve();
    // Offers the file from the start, without fetching it: it is known to hold no picture that can be
    // shown.
    void startAsFile();

Q_SIGNALS:
    void stateChanged();
    // Once, when the fetched file turns out to hold no picture that can be shown.
    void shownAsFile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> resolveFile();
    void refresh();
    void offerAsFile(bool found);

    ChatInlineLoad m_load;
    Preview m_preview;
    QString m_fileTitle;
    Open m_open;
    ChatImageCache& m_cache;
    std::optional<QUrl> m_url;
    bool m_loading = false;
    bool m_tried = false;
    QImage m_image;
    QSize m_reserved;
    QStackedWidget* m_stack = nullptr;
    QAbstractButton* m_imageButton = nullptr;
    QPushButton* m_retryButton = nullptr;
    QWidget* m_fileRow = nullptr;
};
