#pragma once

#include <QWidget>

class LiveSession;

// The screen of sign-in methods and linked devices.
class SecurityView final : public QWidget {
    Q_OBJECT
public:
    explicit SecurityView(LiveSession& session, QWidget* parent = nullptr);
};
