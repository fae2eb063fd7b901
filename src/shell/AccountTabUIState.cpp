/*
 * Starts each tab on section "Заявки" and emits sectionChanged() only when the section really
 * differs.
 */
#include "shell/AccountTabUIState.h"

AccountTabUIState::AccountTabUIState(QObject* parent)
    : QObject(parent)
    , m_section(QString::fromUtf8("Заявки")) {}

void AccountTabUIState::setSection(const QString& section) {
    if (m_section != section) {
        m_section = section;
        Q_EMIT sectionChanged();
    }
}
