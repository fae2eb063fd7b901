/*
 * Wraps an icon factory in an icon engine that forwards to the real icon and makes it on the first
 * request that needs it. An engine and its clones hold the same shared source, so one build serves
 * them all.
 */
#include "ui/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <optional>
#include <utility>

namespace {

// Copies share the one built icon, so a widget's copy and the style's answer build it once.
struct Source {
    std::function<QIcon()> build;
    // Empty means not built yet; a null icon is still a result, so a factory that yields one is
    // not run again.
    std::optional<QIcon> icon;

    const QIcon& get() {
        if (!icon) {
            icon = build();
            // Frees what the factory captured. If the factory throws, this line is not reached and
            // the next request tries again.
            build = nullptr;
        }
        return *icon;
    }
};

class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::shared_ptr<Source> source)
        : m_source(std::move(source)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        m_source->get().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_source->get().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_source->get().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return m_source->get().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return m_source->get().availableSizes(mode, state);
    }
    QString iconName() override { return m_source->get().name(); }
    // Even asking whether the icon is null builds it, as the answer is the built icon's.
    bool isNull() override { return m_source->get().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(m_source); }

private:
    const std::shared_ptr<Source> m_source;
};

} // namespace

QIcon DeferredIcon::make(std::function<QIcon()> build) {
    return QIcon(new DeferredIconEngine(std::make_shared<Source>(Source{std::move(build), std::nullopt})));
}
