#pragma once

#include "windows/AccountTabPresentation.h"

#include <QWidget>

class ActivitySpinner;
class QAbstractButton;
class QLabel;
class QToolButton;

// One tab of the bar: the select area (the account's symbol, title, short id and one status item)
// and the close button, on a rounded rectangle that marks the selected tab. It only displays a
// presentation and reports clicks; what they do is the bar's business.
class AccountTabButton final : public QWidget {
    Q_OBJECT
public:
    explicit AccountTabButton(QWidget* parent = nullptr);

    void setPresentation(const AccountTabPresentation& presentation);
    [[nodiscard]] const AccountTabPresentation& presentation() const { return m_presentation; }

    [[nodiscard]] QAbstractButton* selectButton() const;
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* shortIDLabel() const { return m_shortID; }
    [[nodiscard]] QLabel* callSymbol() const { return m_call; }
    [[nodiscard]] QLabel* badge() const { return m_badge; }
    [[nodiscard]] ActivitySpinner* spinner() const { return m_spinner; }

signals:
    void selectClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    AccountTabPresentation m_presentation;
    QAbstractButton* m_select = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_shortID = nullptr;
    ActivitySpinner* m_spinner = nullptr;
    QLabel* m_call = nullptr;
    QLabel* m_badge = nullptr;
    QToolButton* m_close = nullptr;
};
