#pragma once

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// Pictures of received images, decoded once per file and size on the thread pool and kept within a
// byte budget, so that an inline image is never decoded while painting. One per process, made by
// the composition root and handed to the image views; it outlives them.
class ChatImageCache final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultBudgetBytes = qint64(96) << 20;

    explicit ChatImageCache(qint64 budgetBytes = kDefaultBudgetBytes, QObject* parent = nullptr);
    ~ChatImageCache() override;

    // The picture of `path` scaled to fit within `bound` (device pixels, proportions kept, never
    // enlarged, orientation applied), when it is cached; none otherwise.
    [[nodiscard]] std::optional<QImage> cached(const QString& path, QSize bound) const;
    // The same picture, decoded when not cached; a null image when the file holds no picture. Several
    // asks for one file and size while it decodes share the one decode.
    [[nodiscard]] QCoro::Task<QImage> image(QString path, QSize bound);

    // How many decodes have run; for tests and benchmarks.
    [[nodiscard]] int decodeCount() const { return m_decodeCount; }

    // Decodes on the calling thread, within `bound` whatever the file's header claims.
    [[nodiscard]] static QImage decode(const QString& path, QSize bound);

private:
    struct InFlight;
    [[nodiscard]] static QString key(const QString& path, QSize bound);

    QCache<QString, QImage> m_images;
    QHash<QString, std::shared_ptr<InFlight>> m_inFlight;
    int m_decodeCount = 0;
};
