#pragma once

#include "live/LiveModel.h"

#include <QWidget>

// A person's initials on a disc of their own colour. The colour depends on the person's id alone,
// so a person keeps it on every screen, at every size and after a rename or a new alias.
class PersonAvatar final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDefaultSize = 38;

    explicit PersonAvatar(LivePerson person, qreal size = kDefaultSize, QWidget* parent = nullptr);

    // The position in the avatar palette: the sum of the id's UTF-8 bytes modulo the palette size.
    [[nodiscard]] static int colorIndex(const QString& id);
    [[nodiscard]] static qreal initialsPixelSize(qreal size) { return 0.32 * size; }

    [[nodiscard]] const LivePerson& person() const { return m_person; }
    void setPerson(LivePerson person);
    [[nodiscard]] qreal avatarSize() const { return m_size; }
    // The disc's colour in this widget's palette, before its opacity.
    [[nodiscard]] QColor discColor() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LivePerson m_person;
    const qreal m_size;
};
