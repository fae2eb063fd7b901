#include "chat/compose/ui/ChatFilePicker.h"

#include <QFileDialog>

namespace {

QFileDialog* pickerDialog(QWidget* parent, const QString& title) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

} // namespace

void DialogChatFilePicker::pickFiles(QWidget* parent, std::function<void(QList<QUrl>)> done) {
    QFileDialog* dialog = pickerDialog(parent, QStringLiteral("Прикрепить файл"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    auto answered = std::make_shared<bool>(false);
    // Qt's own dialog (no platform dialog) announces only local file names, never urls.
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, answered](const QStringList& files) {
        *answered = true;
        QList<QUrl> urls;
        for (const QString& file : files) {
            urls.append(QUrl::fromLocalFile(file));
        }
        done(urls);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done({});
        }
    });
    dialog->open();
}

void DialogChatFilePicker::pickPhoto(QWidget* parent, std::function<void(std::optional<QUrl>)> done) {
    QFileDialog* dialog = pickerDialog(parent, QStringLiteral("Выбрать изображение"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters({QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                QStringLiteral("image/bmp"), QStringLiteral("image/tiff"),
                                QStringLiteral("image/heic")});
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
        *answered = true;
        done(QUrl::fromLocalFile(file));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done(std::nullopt);
        }
    });
    dialog->open();
}
