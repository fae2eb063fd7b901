/*
 * Opens Qt file dialogs without blocking and turns their signals into one callback per pick. Each
 * pick connects two signals, the selection and the closing of the dialog, and a flag shared by
 * both handlers decides which of them answers. The photo pick also builds its name filters from
 * what Qt can decode on this machine.
 */
#include "chat/compose/ui/ChatFilePicker.h"

#include <QFileDialog>
#include <QImageReader>
#include <QMimeDatabase>

namespace {

// The photo dialog's filters: every picture type the chat reads, all at once and shown first, then
// each alone. A type the picture decoder cannot read here is left out: the chat would refuse it.
QStringList photoNameFilters() {
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    const QMimeDatabase types;
    QStringList patterns;
    QStringList each;
    for (const char* name :
         {"image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/tiff", "image/heic"}) {
        const QMimeType type = types.mimeTypeForName(QLatin1StringView(name));
        // Three reasons to skip a type: no decoder for it, unknown to the MIME database, or no
        // file patterns, which would leave a filter with nothing to match.
        if (!readable.contains(name) || !type.isValid() || type.globPatterns().isEmpty()) {
            continue;
        }
        const QString globs = type.globPatterns().join(u' ');
        patterns.append(globs);
        each.append(type.comment() + QStringLiteral(" (") + globs + u')');
    }
    // The combined entry is always put first, so the list is never empty and front() in pickPhoto
    // is valid.
    return QStringList{QStringLiteral("Все изображения (") + patterns.join(u' ') + u')'} + each;
}

// The dialog frees itself once closed, so callers keep no pointer to it beyond the setup.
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
    // Held on the heap because this function returns long before the user answers. Both handlers
    // copy the pointer and so see the same flag.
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
    // finished comes for an accepted dialog as well as a cancelled one, after the selection
    // signal. Without the flag an accepted pick would be answered twice, the second time with an
    // empty list.
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done({});
        }
    });
    // open() returns at once, so done runs later from the event loop and whatever it captured must
    // still be valid then.
    dialog->open();
}

void DialogChatFilePicker::pickPhoto(QWidget* parent, std::function<void(std::optional<QUrl>)> done) {
    QFileDialog* dialog = pickerDialog(parent, QStringLiteral("Выбрать изображение"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = photoNameFilters();
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
        *answered = true;
        done(QUrl::fromLocalFile(file));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            // nullopt marks a cancelled pick, where pickFiles uses an empty list.
            done(std::nullopt);
        }
    });
    dialog->open();
}
