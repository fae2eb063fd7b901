#pragma once

#include <QString>
#include <QWidget>

// The day heading between rows: the day in a capsule, centred.
class ChatDaySeparator final : public QWidget {
    Q_OBJECT
public:
    explicit ChatDaySeparator(QWidget* parent = nullptr);

    void setHeading(const QString& heading);
    [[nodiscard]] const QString& heading() const { return m_heading; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont headingFont() const;
    QString m_heading;
};

// The line above the first message that was unread when the conversation was opened.
class NewMessagesSeparator final : public QWidget {
    Q_OBJECT
public:
    explicit NewMessagesSeparator(QWidget* parent = nullptr);

    [[nodiscard]] static QString title();
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont titleFont() const;
};
