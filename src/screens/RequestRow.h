#pragma once

#include "live/LiveModel.h"

#include <QWidget>

class QLabel;

// One row of the requests list: the title with the status, then the other party and the day the
// request was made.
class RequestRow final : public QWidget {
    Q_OBJECT
public:
    explicit RequestRow(const LiveRequest& item, QWidget* parent = nullptr);

    [[nodiscard]] const QUuid& requestID() const { return m_id; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideName();

    QUuid m_id;
    QString m_name;
    QLabel* m_nameLabel = nullptr;
};
