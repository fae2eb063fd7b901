#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class ChatMediaCapture;
class QMimeData;

// Turns picked files, chosen photos and pasted images into pending attachments of the tab's
// capture. Copying and re-encoding run off the main thread; each import clears the capture's error
// first and puts its failure there. Picked files not yet started are dropped when this object goes;
// a paste is the capture's own and runs on.
class ChatCaptureImports final : public QObject {
    Q_OBJECT
public:
    static inline const QString kPhotoUnreadableText =
        QStringLiteral("Не удалось прочитать изображение из медиатеки.");

    explicit ChatCaptureImports(ChatMediaCapture* capture, QObject* parent = nullptr);
    ~ChatCaptureImports() override;

    // Each file in turn, in the given order.
    void importFiles(const QList<QUrl>& files);
    void importImageData(const QByteArray& bytes);
    // A photo file chosen in the picker, re-encoded like pasted image data.
    void importPhoto(const QUrl& file);

    [[nodiscard]] static bool canImportClipboardImage(const QMimeData* data);
    // The capture's paste of the clipboard's data, counted in running(): whether it held something
    // to import (then imported), else the capture's error says why not.
    bool importClipboardImage(const QMimeData* data);

    // Imports under way; for tests that wait for them.
    [[nodiscard]] int running() const { return m_running; }

Q_SIGNALS:
    void runningChanged();

private:
    QCoro::Task<void> runFiles(QList<QUrl> files);
    QCoro::Task<void> runImageData(QByteArray bytes);
    QCoro::Task<void> runPhoto(QUrl file);
    void finish(QCoro::Task<void> task);

    QPointer<ChatMediaCapture> m_capture;
    std::stop_source m_stop;
    int m_running = 0;
};
