#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class AccountTab;
class CallWindowRouter;

// Invisible, one per tab whichever tab is selected: opens the tab's call window when the tab's
// call state gets a call id (or another one) and closes it when the id is cleared, so a call in any
// tab shows. The phase does not matter: a finished call keeps its window until its id goes. It also
// answers open-call requests that name the tab's current call.
class CallWindowLifecycleBridge final : public QObject {
    Q_OBJECT
public:
    // `router` outlives the bridge. Placing the bridge applies the rule once: a call already under
    // way opens its window, and a window left open for a tab without a call is closed.
    CallWindowLifecycleBridge(AccountTab& tab, CallWindowRouter& router, QObject* parent = nullptr);

    // An open-call request as posted: `object` should be the call id, `userInfo` may name the tab
    // under "profile_id". A request that does not fit is dropped without a word; one that does opens
    // the window and brings it forward.
    void openCallRequested(const QVariant& object, const QVariantMap& userInfo);

private:
    void callIDChanged();

    const QPointer<AccountTab> m_tab;
    CallWindowRouter& m_router;
    const QUuid m_tabID;
    std::optional<QUuid> m_callID;
};
