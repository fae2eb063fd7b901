#include "ui/ThemeBinding.h"

#include "ui/Symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace {

// A child of the widget it serves: it dies with it and never outlives what it captures.
class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply)) {
        widget->installEventFilter(this);
        m_apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window receives ApplicationPaletteChange when the application's palette is replaced and
        // passes a PaletteChange down to its children; setting the palette here sends another one,
        // which the guard lets pass.
        const auto type = event->type();
        if (watched == parent() && !m_applying &&
            (type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange)) {
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

} // namespace

namespace ThemeBinding {

bool isDark() {
    return VelarinTheme::isDark(QApplication::palette());
}

void follow(QWidget* widget, std::function<void()> apply) {
    new PaletteFollower(widget, std::move(apply));
}

void foreground(QWidget* widget, VelarinTheme::Role role) {
    follow(widget, [widget, role] {
        const QColor color = VelarinTheme::color(role, isDark());
        QPalette palette = widget->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::ButtonText, color);
            palette.setColor(group, QPalette::Text, color);
        }
        widget->setPalette(palette);
    });
}

void background(QWidget* widget, VelarinTheme::Role role) {
    follow(widget, [widget, role] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, VelarinTheme::color(role, isDark()));
        widget->setPalette(palette);
    });
}

void symbol(QLabel* label, QLatin1StringView name, VelarinTheme::Role role, int side) {
    follow(label, [label, name, role, side] {
        label->setPixmap(Symbols::icon(name, VelarinTheme::color(role, isDark())).pixmap(side, side));
    });
}

void symbol(QAbstractButton* button, QLatin1StringView name, VelarinTheme::Role role) {
    follow(button, [button, name, role] {
        button->setIcon(Symbols::icon(name, VelarinTheme::color(role, isDark())));
    });
}

} // namespace ThemeBinding
