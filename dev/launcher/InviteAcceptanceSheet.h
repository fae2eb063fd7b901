#pragma once

#include "screens/SheetDialog.h"

#include <functional>
#include <optional>

class QLineEdit;

namespace devlauncher {

// Asks for an invitation link and accepts it as one account, as the service's invitation page
// would. The sheet stays open with the failure text when the service refuses.
class InviteAcceptanceSheet final : public SheetDialog {
    Q_OBJECT
public:
    // Accepts a link: the failure text, or none on success.
    using Accept = std::function<std::optional<QString>(const QString& link)>;

    InviteAcceptanceSheet(const QString& accountLabel, Accept accept, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* linkField() const { return m_link; }

private:
    void submit();

    Accept m_accept;
    QLineEdit* m_link = nullptr;
};

} // namespace devlauncher
