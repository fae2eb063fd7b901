/*
 * Paints a person's initials over a faint disc whose colour is picked from the theme's avatar
 * palette by the person's id. The size is fixed at construction, so setPerson() needs only a new
 * accessible name and a repaint.
 */
#include "ui/PersonAvatar.h"

#include "ui/VelarinTheme.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr qreal kDiscOpacity = 0.16;

} // namespace

PersonAvatar::PersonAvatar(LivePerson person, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_person(std::move(person))
    , m_size(size) {
    setFixedSize(sizeHint());
    // The initials are the person's own text: nothing in them is markup.
    setAccessibleName(m_person.displayName());
}

int PersonAvatar::colorIndex(const QString& id) {
    int index = 0;
    for (const char byte : id.toUtf8()) {
        // Taking the remainder at each step gives the same result as one modulo at the end and
        // keeps the sum from overflowing. The cast stops bytes above 127 from counting as negative
        // where char is signed.
        index = (index + static_cast<unsigned char>(byte)) % VelarinTheme::kAvatarColorCount;
    }
    return index;
}

void PersonAvatar::setPerson(LivePerson person) {
    m_person = std::move(person);
    setAccessibleName(m_person.displayName());
    update();
}

QColor PersonAvatar::discColor() const {
    return VelarinTheme::avatars(palette())[colorIndex(m_person.id)];
}

QSize PersonAvatar::sizeHint() const {
    // Rounded up so that a fractional disc is not cut off: 38.5 gives a side of 39.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void PersonAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, m_size, m_size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VelarinTheme::withOpacity(discColor(), kDiscOpacity));
    painter.drawEllipse(frame);
    // The text takes the surrounding text colour.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(VelarinTheme::fontOfPixelSize(initialsPixelSize(m_size), QFont::DemiBold, font()));
    painter.drawText(frame, Qt::AlignCenter, m_person.initials());
}
