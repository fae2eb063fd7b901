#pragma once

#include "screens/logic/SidebarItem.h"

#include <QWidget>

class LiveSession;
class PersonAvatar;
class QLabel;
class QListWidget;

// The sidebar of the signed-in view: the brand header, the list of sections with their counters
// and, while account data is loaded, the signed-in account at the foot. It shows what it is given
// and reports clicks; the selection itself lives in the tab's interface state.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    // The item's counter, as an int, on each row of the list.
    static constexpr int kBadgeRole = Qt::UserRole + 1;
    // The item's stored title on each row of the list.
    static constexpr int kSectionRole = Qt::UserRole + 2;

    explicit SidebarView(LiveSession& session, QWidget* parent = nullptr);

    // Rebuilds the rows and the footer from the session and highlights `selection`.
    void refresh(SidebarItem selection);

    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QWidget* footer() const { return m_footer; }
    [[nodiscard]] QLabel* versionLabel() const { return m_version; }

Q_SIGNALS:
    void itemClicked(SidebarItem item);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFooter();

    LiveSession& m_session;
    QListWidget* m_list = nullptr;
    QLabel* m_version = nullptr;
    QWidget* m_footer = nullptr;
    PersonAvatar* m_avatar = nullptr;
    QLabel* m_nickname = nullptr;
    QLabel* m_shortID = nullptr;
    bool m_refreshing = false;
};
