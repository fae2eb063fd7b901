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
    QObject::connect(dialog, &QFileDialog::urlsSelected, dialog, [done, answered](const QList<QUrl>& urls) {
        *answered = true;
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
    QObject::connect(dialog, &QFileDialog::urlSelected, dialog, [done, answered](const QUrl& url) {
        *answered = true;
        done(url);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done(std::nullopt);
        }
    });
    dialog->open();
}
