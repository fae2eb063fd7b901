#include "chat/compose/ui/ChatFilePicker.h"
#include "support/Coro.h"

#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Qt::StringLiterals;

// The names the photo dialog lists in `folder` under the filter it opens with, sorted.
std::string listedNames(QFileDialog* dialog, const QString& folder, qsizetype expected) {
    dialog->setDirectory(folder);
    auto* view = dialog->findChild<QListView*>(u"listView"_s);
    QSet<QString> names;
    // The folder is read on the dialog's own thread; the list fills in afterwards.
    testing_support::waitUntil([&] {
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            names.insert(view->model()->index(row, 0, root).data().toString());
        }
        return names.size() >= expected;
    });
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted.join(u", "_s).toStdString();
}

TEST(ChatFilePickerTest, PhotoDialogOpensShowingEveryPictureTypeTheChatReads) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Sorted as the listing is.
    const QStringList pictures{u"IMG_0001.JPG"_s, u"loop.gif"_s, u"photo.jpeg"_s, u"scan.bmp"_s,
                               u"shot.png"_s};
    for (const QString& name : pictures + QStringList{u"notes.txt"_s, u"clip.mp4"_s}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QWidget parent;
    DialogChatFilePicker picker;
    picker.pickPhoto(&parent, [](std::optional<QUrl>) {});
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_GT(dialog->nameFilters().size(), 1);
    // The pictures first, all at once; each type is still offered alone after them.
    EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters().front());

    EXPECT_EQ(listedNames(dialog, folder.path(), pictures.size()), pictures.join(u", "_s).toStdString());
    dialog->reject();
}

} // namespace
