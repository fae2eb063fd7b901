#pragma once

#include <QLatin1StringView>
#include <QWidget>

#include <optional>

class QLabel;

// The placeholder of an empty or failed list: a symbol, a title and an optional description,
// centred. Every text is plain.
class UnavailableContent final : public QWidget {
    Q_OBJECT
public:
    UnavailableContent(const QString& title, QLatin1StringView symbol,
                       const std::optional<QString>& description, QWidget* parent = nullptr);

    void setDescription(const std::optional<QString>& description);
    [[nodiscard]] QString title() const;
    [[nodiscard]] std::optional<QString> description() const;

private:
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    bool m_hasDescription = false;
};
