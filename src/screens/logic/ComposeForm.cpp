/*
 * Checks the new-request form, builds its payload and fills the recipient picker. Validity and
 * payload trim the title and the body in the same way, so a form that passes never sends a blank
 * one.
 */
#include "screens/logic/ComposeForm.h"

bool ComposeForm::isValid() const {
    return !personID.isEmpty() && !title.trimmed().isEmpty() && !body.trimmed().isEmpty();
}

QJsonObject ComposeForm::actionData() const {
    return QJsonObject{{QStringLiteral("recipient_id"), personID},
                       {QStringLiteral("title"), title.trimmed()},
                       {QStringLiteral("body"), body.trimmed()}};
}

bool canSend(const ComposeForm& form, bool sessionBusy) {
    return form.isValid() && !sessionBusy;
}

std::vector<RecipientEntry> recipientEntries(const std::optional<LiveSnapshot>& snapshot) {
    // The empty id equals the personID of a form without a recipient, so recipientIndex gives 0
    // for it and the picker shows this prompt.
    std::vector<RecipientEntry> entries{{QStringLiteral("Выберите друга"), QString()}};
    if (!snapshot) {
        return entries;
    }
    for (const LivePerson& contact : snapshot->contacts) {
        entries.push_back({contact.displayName() + QStringLiteral(" · #") + contact.shortID, contact.id});
    }
    return entries;
}

int recipientIndex(const std::vector<RecipientEntry>& entries, const QString& personID) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id == personID) {
            return int(i);
        }
    }
    return -1;
}
