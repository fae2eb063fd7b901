#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class AccountTab;
class ChatWorkspaceView;
class QWidget;
class StagedCallService;
class VelarinApplication;

namespace devlauncher {

class ConfirmationPage;
class DevelopmentEnvironment;

// A walk through every screen and sheet of velarin-dev: the welcome and registration, the browser
// confirmation pages, each sidebar section of a signed-in administrator, each sheet and dialog (a
// decision's confirmation, the add-friend warning, the pairing views over the tab's chat objects),
// the chat list, an open conversation (a picture as its last message, its bubbles, the composer with
// chips, the image preview) and
// the chat's decision confirmation,
// settings, the call window in its phases, the call banner and a tab that cannot open. It
// is shared by the screenshot tool (which saves each stop as a picture) and the screen audit test
// (which checks each stop), so a screen added to the one is seen by the other.
class ScreenTour final {
public:
    struct Stop {
        QWidget* widget = nullptr; // the window or sheet to look at; null when it did not show
        QString name;              // such as "section-requests" or "sheet-compose"
        QString appearance;        // "light" or "dark"
        QSize windowSize;          // the main window's size at this stop
    };
    using Visitor = std::function<void(const Stop&)>;

    struct Options {
        QStringList appearances{QStringLiteral("light"), QStringLiteral("dark")};
        // The main window's sizes; sections and sheets are walked at each.
        QList<QSize> windowSizes;
        // Lets layouts, loads and the palette settle for about `ms` (the tool waits on the wall
        // clock so the pictures are complete; the test only drains its events).
        std::function<void(int ms)> settle;
        // Each stop is visited again after the live window switched to the other appearance (named
        // "…-switched"), so what a widget set once under the first one shows.
        bool switchLive = true;
        // Walks the signed-in screens with a call in the tab all along instead: only the main
        // window's stops, where the call's banner shows, are visited (named "…-call").
        bool callActive = false;
    };

    ScreenTour(DevelopmentEnvironment& environment, VelarinApplication& application, Options options);

    // Walks everything once, calling `visit` at each stop; returns the steps that could not be
    // taken (a button or window that never showed), empty when the walk was whole.
    [[nodiscard]] QStringList run(const Visitor& visit);

private:
    void settle(int ms = 400);
    bool waitFor(const std::function<bool()>& done);
    QWidget* waitShown(const QString& name);
    // The confirmation page opened last and still open, once there is one; null if none opened.
    ConfirmationPage* waitForPage();
    void applyAppearance(const QString& appearance);
    void stop(const Visitor& visit, QWidget* widget, const QString& name);
    void revisitSwitched(const Visitor& visit, QWidget* widget, const QString& name);
    void sheet(const Visitor& visit, const QString& button, const QString& window, const QString& name);
    void closeWindow(QWidget* window);
    void walkSignedIn(const Visitor& visit);
    // The call window in each phase worth a look, over a staged call service (only where the test
    // stand-ins are built).
    void walkCallWindows(const Visitor& visit);
    // A video call's window over a bright picture of the peer, and with the peer's camera off.
    void walkCallWindowsOverPictures(const Visitor& visit);
    // One call stop over `appearance`, at the window's default and its minimum size: `stage` sets a
    // fresh staged service up and says whether it reached the stop.
    void visitCallWindow(const Visitor& visit, const char* stopName, const QString& appearance,
                         const std::function<bool(StagedCallService&)>& stage);
    // The signed-in tab's call banner while a call rings in it.
    // `step` in every appearance at every window size; the first size again afterwards.
    void inEveryLook(const std::function<void()>& step);
    void walkCallBanner(const Visitor& visit);
    // The signed-in screens at every appearance and size while a call rings in `tab`.
    void walkWithCall(const Visitor& visit, AccountTab& tab);
    // A call ringing in `tab` (its banner shows) and its end; false when it did not ring. The peer's
    // long name makes the banner as wide as it gets.
    [[nodiscard]] bool ring(AccountTab& tab, const QString& peerName = QStringLiteral("Борис"));
    void hangUp(AccountTab& tab);
    // A tab that cannot open: its opening page with the reason, short and long.
    void walkFailedTab(const Visitor& visit);
    void walkRequests(const Visitor& visit);
    void walkPeople(const Visitor& visit);
    void walkChats(const Visitor& visit);
    // Bubbles, the composer with chips and the image preview in the open conversation.
    void walkConversation(const Visitor& visit, AccountTab& tab, ChatWorkspaceView& workspace);
    // A sent picture as the conversation's last message, at the bottom of the view.
    void walkConversationPicture(const Visitor& visit, AccountTab& tab, ChatWorkspaceView& workspace);
    void walkChatSearchAndMaterials(const Visitor& visit, ChatWorkspaceView& workspace);
    void walkPairing(const Visitor& visit);

    DevelopmentEnvironment& m_environment;
    VelarinApplication& m_application;
    Options m_options;
    QString m_appearance;
    QSize m_size;
    QStringList m_missing;
};

} // namespace devlauncher
