/*
 * Serves scaled images from three places in turn: the QCache, a decode already running for the
 * same key, or a new decode on the thread pool. image() registers its InFlight entry before
 * suspending, so later calls for that key wait on it instead of decoding again. The entry is
 * shared, so a suspended call can still finish with it once the cache is gone.
 */
#include "chat/media/ui/ChatImageCache.h"

#include "core/Async.h"
#include "core/Staleness.h"
#include "core/ThreadPool.h"
#include "ui/BoundedImage.h"

#include <algorithm>

struct ChatImageCache::InFlight {
    bool done = false;
    QImage result;
    async::WaiterList waiters;
};

namespace {

// QCache counts cost in whole units; kibibytes keep a large budget within its int.
int costOf(const QImage& image) {
    // A 320 × 360 image at 4 bytes a pixel is 460800 bytes and costs 450; one under 1 KiB costs 1,
    // not 0.
    return std::max(1, int(image.sizeInBytes() / 1024));
}

} // namespace

ChatImageCache::ChatImageCache(qint64 budgetBytes, QObject* parent)
    : QObject(parent) {
    m_images.setMaxCost(int(std::max<qint64>(budgetBytes / 1024, 1)));
}

ChatImageCache::~ChatImageCache() {
    for (const auto& flight : std::as_const(m_inFlight)) {
        flight->waiters.cancelAll();
    }
}

QString ChatImageCache::key(const QString& path, QSize bound) {
    return QStringLiteral("%1x%2:").arg(bound.width()).arg(bound.height()) + path;
}

std::optional<QImage> ChatImageCache::cached(const QString& path, QSize bound) const {
    if (const QImage* image = m_images.object(key(path, bound))) {
        return *image;
    }
    return std::nullopt;
}

QImage ChatImageCache::decode(const QString& path, QSize bound) {
    return BoundedImage::read(path,
                              [bound](QSize natural) { return BoundedImage::fitWithin(natural, bound); })
        .image;
}

QCoro::Task<QImage> ChatImageCache::image(QString path, QSize bound) {
    const QString id = key(path, bound);
    if (const QImage* image = m_images.object(id)) {
        co_return *image;
    }
    if (const auto flight = m_inFlight.value(id)) {
        async::WaitAwaitable joined({}, [flight](const std::shared_ptr<async::Waiter>& waiter) {
            if (flight->done) {
                waiter->complete();
            } else {
                flight->waiters.add(waiter);
            }
        });
        co_await std::move(joined);
        co_return flight->result;
    }
    auto flight = std::make_shared<InFlight>();
    m_inFlight.insert(id, flight);
    ++m_decodeCount;
    // Taken before the suspension: afterwards m_inFlight and m_images are touched only while the
    // owner is alive.
    const async::Staleness alive(this, {});
    auto decoding = async::runInThreadPool([path, bound] { return decode(path, bound); }, {});
    QImage image = co_await std::move(decoding);
    // Flag and result are set before the waiters resume, because they read flight->result at once.
    flight->done = true;
    flight->result = image;
    flight->waiters.completeAll();
    if (alive.ownerAlive()) {
        m_inFlight.remove(id);
        // A null image is not kept, so a later call decodes the file again.
        if (!image.isNull()) {
            m_images.insert(id, new QImage(image), costOf(image));
        }
    }
    co_return image;
}
