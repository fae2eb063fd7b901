#pragma once

#include "live/LiveModel.h"
#include "screens/SheetDialog.h"

class LiveSession;
class QLineEdit;

// The sheet that gives one friend a personal alias only the user sees. Each opening is a sheet
// of its own: a save that ends after its sheet closed, or after another friend's sheet opened,
// reaches nothing.
class AliasEditorView final : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 470;

    AliasEditorView(LiveSession& session, LivePerson person, QWidget* parent = nullptr);

    [[nodiscard]] const LivePerson& person() const { return m_person; }
    [[nodiscard]] QLineEdit* field() const { return m_field; }

    // Sends the trimmed text as the alias (empty removes it); closes the sheet on success.
    void saveAlias();

private:
    void updateSaveButton();

    LiveSession& m_session;
    const LivePerson m_person;
    QLineEdit* m_field = nullptr;
};
