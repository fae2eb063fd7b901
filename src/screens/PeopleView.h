#pragma once

#include <QWidget>

class LiveSession;

// The screen of friends and friend requests, with the add-friend and invitation sheets.
class PeopleView final : public QWidget {
    Q_OBJECT
public:
    explicit PeopleView(LiveSession& session, QWidget* parent = nullptr);
};
