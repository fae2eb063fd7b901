#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The interface state of one account tab that survives switching tabs: the selected sidebar section
// and what each section's screen keeps. The tab's chat state is the chat layer's own. Memory only;
// every launch starts afresh.
class AccountTabUIState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)

public:
    // Section "Заявки".
    explicit AccountTabUIState(QObject* parent = nullptr);

    [[nodiscard]] const QString& section() const { return m_section; }

    void setSection(const QString& section);

    // What a section's screen keeps while the tab is not shown (its filter, search text and
    // selection), by section; the screen is rebuilt from it when the tab shows again.
    [[nodiscard]] QVariantMap screenState(const QString& section) const {
        return m_screenStates.value(section);
    }
    void setScreenState(const QString& section, const QVariantMap& state) { m_screenStates[section] = state; }

Q_SIGNALS:
    void sectionChanged();

private:
    QString m_section;
    QMap<QString, QVariantMap> m_screenStates;
};
