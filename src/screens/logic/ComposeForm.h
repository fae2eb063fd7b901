#pragma once

#include "live/LiveModel.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// The fields of the new-request form as typed, its validity and what it sends.
struct ComposeForm {
    QString personID; // the chosen friend's id as held; empty while none is chosen
    QString title;
    QString body;

    // A recipient (any non-empty id: it is not checked against the friends), and a title and a body
    // that hold more than white space and line breaks. No length limit.
    [[nodiscard]] bool isValid() const;
    // The data of "create_request": the recipient exactly as held, the title and the body trimmed of
    // white space and line breaks at both ends (inner line breaks stay).
    [[nodiscard]] QJsonObject actionData() const;
};

// The send button: a valid form while no sign-in or signed action of the session runs.
[[nodiscard]] bool canSend(const ComposeForm& form, bool sessionBusy);

// One entry of the recipient picker: its text and the id it stands for.
struct RecipientEntry {
    QString text;
    QString id;

    friend bool operator==(const RecipientEntry&, const RecipientEntry&) = default;
};
// "Выберите друга" (no recipient) first, then the friends in the service's order as
// "<display name> · #<short id>"; only the first entry without account data.
[[nodiscard]] std::vector<RecipientEntry> recipientEntries(const std::optional<LiveSnapshot>& snapshot);
// The entry that stands for `personID` (the first one), or -1 when no entry does: an id given from
// outside may name nobody among the friends.
[[nodiscard]] int recipientIndex(const std::vector<RecipientEntry>& entries, const QString& personID);
