#pragma once

#include "screens/SheetDialog.h"

class LiveSession;
class QLabel;
class QLineEdit;
class QWidget;

// The sheet that sends a friend request to the person whose UUID the user types. The request
// carries the UUID trimmed and in lower case, and nothing that is not a valid UUID is ever sent.
class AddFriendView final : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;

    explicit AddFriendView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QWidget* uuidWarning() const { return m_warning; }

    // Sends the request when the typed text is a valid UUID; closes the sheet on success.
    void send();

private:
    void updateState();

    LiveSession& m_session;
    QLineEdit* m_field = nullptr;
    QWidget* m_warning = nullptr;
};
