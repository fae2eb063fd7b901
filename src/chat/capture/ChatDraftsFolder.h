#pragma once

#include "core/Errors.h"

#include <QString>
#include <QUrl>

// The private folder "VelarinChatDrafts" where recordings and imports wait until they are sent. It
// holds plaintext, so it lives where only this user can look: under $XDG_RUNTIME_DIR, else under the
// user's cache folder, never in the temporary folder every user shares. It is created 0700 on first
// use; an existing folder is used only when it is a real folder of this user with mode 0700, because
// another user who made it first could read everything put in it.
class ChatDraftsFolder final {
public:
    // `parent` empty: the default place above.
    explicit ChatDraftsFolder(QString parent = {});

    [[nodiscard]] QString path() const;
    // Makes sure the folder exists and is private, then names a fresh draft file with `extension`
    // (a lowercased random UUID); no file is created. Fails with ChatDraftsFolderError.
    [[nodiscard]] QUrl draftURL(const QString& extension) const;
    // The folder made or checked as above; its path.
    QString ensure() const;

    [[nodiscard]] static QString defaultParent();

private:
    QString m_parent;
};

// The drafts folder cannot be made, or the one there is not private to this user.
class ChatDraftsFolderError final : public VelarinError {
public:
    [[nodiscard]] QString description() const override;
};
