#pragma once

#include <QWidget>

class LiveSession;

// The screen of the requests list with its detail and the new-request sheet.
class RequestsView final : public QWidget {
    Q_OBJECT
public:
    explicit RequestsView(LiveSession& session, QWidget* parent = nullptr);
};
