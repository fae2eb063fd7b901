#pragma once

#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A request to bring up the call window of a call: posted by the tabs' navigation (with the tab's id
// under "profile_id") and by a notification click handled without the tabs (no profile). Every tab
// sees every request and answers only one that names its current call.
namespace CallOpenRequest {

inline const QString kName = QStringLiteral("VelarinOpenCall");
inline const QString kProfileKey = QStringLiteral("profile_id");

// Whether the tab `profileID`, whose current call is `currentCallID`, honours a request. The object
// must be a call id (a QUuid, not text) equal to the current call; a "profile_id" that is text
// parsing as a UUID (either case) must name this tab, and any other value counts as no profile.
[[nodiscard]] bool isHonoured(const QVariant& object, const QVariantMap& userInfo,
                              const std::optional<QUuid>& currentCallID, const QUuid& profileID);

} // namespace CallOpenRequest
