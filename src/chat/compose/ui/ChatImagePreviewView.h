#pragma once

#include "chat/compose/ChatImageZoom.h"
#include "chat/compose/ui/ChatImagePreviewCanvas.h"
#include "ui/BoundedImage.h"

#include <QDialog>
#include <QUrl>

#include <QCoroTask>

#include <functional>

class ElidedLabel;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// The image preview sheet of one local image file: fitted when it opens, zoomed between 25 % and
// 600 % through its zoom bar, fitted or natural on a double click. The file is decoded once, on the
// thread pool, within a pixel and allocation budget: a picture larger than the budget is decoded
// scaled down (its natural size still drives the zoom), one the decoder cannot fit shows the failure.
// The budget holds for what is decoded, not for what the file's header claims.
// A large photo whose decoder scales cheaply is first decoded at a fraction of its size, shown at
// once, and replaced by the full decode when that ends.
class ChatImagePreviewView final : public QDialog {
    Q_OBJECT
public:
    // At most this many pixels are decoded (128 MiB of 32-bit pixels).
    static constexpr qint64 kMaximumDecodedPixels = BoundedImage::kMaximumPixels;
    // The quick picture's longer side is at least this, and it holds at most so many pixels.
    static constexpr int kQuickSide = 1024;
    static constexpr qint64 kQuickMaximumPixels = qint64(4) << 20;

    using OpenFile = std::function<void(const QUrl& localFile)>;

    // `name` is shown over the picture: the attachment's own name; the file's name when empty. With
    // `openFile`, a file that holds no picture offers to open it with the desktop's application.
    explicit ChatImagePreviewView(QUrl url, QString name = {}, QWidget* parent = nullptr,
                                  OpenFile openFile = {});
    ~ChatImagePreviewView() override;

    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] QString shownName() const;
    [[nodiscard]] const ChatImageZoom& zoom() const { return m_zoom; }
    // Whether the decode has ended (in a picture or in the failure).
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    // Whether the full decode is shown (not the quick one, nor nothing yet).
    [[nodiscard]] bool showsFullPicture() const { return m_loaded && !showsFailure(); }
    [[nodiscard]] bool showsFailure() const;
    [[nodiscard]] ChatImagePreviewCanvas* canvas() const { return m_canvas; }
    [[nodiscard]] QScrollArea* imageArea() const { return m_area; }
    [[nodiscard]] QToolButton* zoomOutButton() const { return m_zoomOut; }
    [[nodiscard]] QToolButton* zoomInButton() const { return m_zoomIn; }
    [[nodiscard]] QPushButton* fitButton() const { return m_fit; }
    [[nodiscard]] QPushButton* actualSizeButton() const { return m_actualSize; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    // "Открыть файл" under the failure; none without a file opener.
    [[nodiscard]] QPushButton* openFileButton() const { return m_openFile; }

    // Decodes on the calling thread, at most `maximumPixels`; a null picture when the file holds none
    // the decoder can give within its allocation limit.
    [[nodiscard]] static ChatPreviewPicture decode(const QString& path,
                                                   qint64 maximumPixels = kMaximumDecodedPixels);
    // The quick picture: the file decoded at 1/2, 1/4 or 1/8 of its size by a decoder that does so
    // cheaply; a null picture when the file is small or its decoder would read it whole anyway.
    [[nodiscard]] static ChatPreviewPicture decodeQuick(const QString& path);

Q_SIGNALS:
    // A picture is on the canvas: the quick one, then the full one.
    void pictureShown();
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildZoomBar();
    QCoro::Task<void> load();
    void showPicture(ChatPreviewPicture picture, bool full);
    void applyZoom();

    const QUrl m_url;
    ChatImageZoom m_zoom;
    bool m_loaded = false;
    QStackedWidget* m_body = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_failure = nullptr;
    QScrollArea* m_area = nullptr;
    ChatImagePreviewCanvas* m_canvas = nullptr;
    QToolButton* m_zoomOut = nullptr;
    QToolButton* m_zoomIn = nullptr;
    QPushButton* m_fit = nullptr;
    QPushButton* m_actualSize = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_openFile = nullptr;
    ElidedLabel* m_name = nullptr;
};
