#pragma once

#include <QWidget>

class LiveSession;

// The screen of the administrators' trust graph.
class AdminGraphView final : public QWidget {
    Q_OBJECT
public:
    explicit AdminGraphView(LiveSession& session, QWidget* parent = nullptr);
};
