// Development tool, not part of the product: runs the application's windows against a private
// settings folder and writes pictures of them, for checking the look in either appearance.
//
//   velarin_dev_tabs_screenshots [--tabs N] [--appearance light|dark|system] [--screenshot main.png]
//                                [--gallery gallery.png]
//
// It refuses to run unless XDG_CONFIG_HOME is set, so it never writes into the user's own settings.

#include "live/LiveModel.h"
#include "platform/SettingsUserDefaults.h"
#include "shell/AccountTabCatalog.h"
#include "windows/AccountTabButton.h"
#include "ui/AppearanceController.h"
#include "ui/BrandMark.h"
#include "windows/MainWindow.h"
#include "ui/PersonAvatar.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/StatusPill.h"
#include "ui/Symbols.h"
#include "windows/VelarinApplication.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

// Writes the account tabs and the appearance choice into the settings. main() calls it before it
// builds the application object. With zero tabs or an empty appearance the stored value is left as
// it was.
void seed(int tabs, const QString& appearance) {
    SettingsUserDefaults defaults(QStringLiteral("Velarin"), QStringLiteral("Velarin"));
    // The guard also keeps records.front() valid below, since an empty list has no first record to
    // take the id from.
    if (tabs > 0) {
        std::vector<AccountTabCatalog::Record> records;
        for (int i = 0; i < tabs; ++i) {
            // Ids are made anew on each run, so a second run with --tabs 3 stores three other ids
            // under the same key.
            records.emplace_back(QUuid::createUuid(), false);
        }
        defaults.setData(AccountTabCatalog::defaultsKey(),
                         AccountTabCatalog(1, records, records.front().id).encode());
    }
    if (!appearance.isEmpty()) {
        defaults.setString(AppearanceController::defaultsKey(), appearance);
    }
}

// Builds one sample tab button owned by `parent`. Two fields are derived rather than passed: a tab
// has a session when it has a short id, and it can be closed when it is not in a call.
AccountTabButton* tabButton(const QString& title, std::optional<QString> shortID, bool busy, bool inCall,
                            int count, bool selected, QWidget* parent) {
    AccountTabPresentation p;
    p.title = title;
    p.shortID = std::move(shortID);
    // Reads the member because the parameter has just been moved from.
    p.hasSession = p.shortID.has_value();
    p.busy = busy;
    p.inCall = inCall;
    p.activityCount = count;
    p.canClose = !inCall;
    p.selected = selected;
    auto* button = new AccountTabButton(parent);
    button->setPresentation(p);
    return button;
}

// Every atom and every state of a tab button, on the application's palette.
QWidget* gallery() {
    // The page has no parent, so the caller owns it; main() puts it into a unique_ptr.
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    auto* grid = new QGridLayout(page);
    grid->setSpacing(14);
    grid->setContentsMargins(20, 20, 20, 20);
    // The next free grid row. It moves on with the last item of a row, so three buttons in a row
    // use `row`, `row`, `row++`.
    int row = 0;

    // Widgets added to this inner layout have no parent yet. They become children of the page when
    // addLayout() puts the layout into the grid, so a row that is never added would leave them
    // unowned.
    auto* marks = new QHBoxLayout;
    marks->addWidget(new BrandMark(BrandMark::kDefaultSize));
    marks->addWidget(new BrandMark(64));
    // The nickname is the same throughout, so a difference between these avatars comes from the id
    // alone. The empty id is one of the cases.
    for (const char* id : {"", "abc", "p-2", "p-3", "p-17"}) {
        const LivePerson person{.id = QString::fromLatin1(id), .nickname = QStringLiteral("Иван Петров")};
        marks->addWidget(new PersonAvatar(person));
    }
    marks->addWidget(
        new PersonAvatar(LivePerson{.id = QStringLiteral("x"), .nickname = QStringLiteral("Анна")}, 64));
    marks->addStretch();
    grid->addLayout(marks, row++, 0, 1, 3);

    auto* pills = new QHBoxLayout;
    for (const ApprovalStatus status : approvalStatusAllCases()) {
        pills->addWidget(new StatusPill(status));
    }
    auto* primary = new QPushButton(QStringLiteral("Подтвердить"));
    PrimaryButtonStyle::apply(primary);
    pills->addWidget(primary);
    pills->addStretch();
    grid->addLayout(pills, row++, 0, 1, 3);

    const QString longName = QStringLiteral("очень-длинный-никнейм-аккаунта");
    // The first four rows of samples vary one thing at a time where they can: a selected tab with
    // no activity, then counts of 7 and 150 to show a short and a long number.
    grid->addWidget(tabButton(QStringLiteral("anna"), QStringLiteral("A1B2"), false, false, 0, true, page),
                    row, 0);
    grid->addWidget(tabButton(QStringLiteral("boris"), QStringLiteral("B7"), false, false, 7, false, page),
                    row, 1);
    grid->addWidget(tabButton(QStringLiteral("vera"), QStringLiteral("C3"), false, false, 150, false, page),
                    row++, 2);
    // In a call, so tabButton() makes this one and the next not closable; the next is busy as
    // well.
    grid->addWidget(tabButton(QStringLiteral("gleb"), QStringLiteral("D4"), false, true, 3, false, page), row,
                    0);
    grid->addWidget(tabButton(QStringLiteral("dina"), QStringLiteral("E5"), true, true, 3, false, page), row,
                    1);
    // No short id, which tabButton() turns into a tab without a session.
    grid->addWidget(tabButton(QStringLiteral("Новый аккаунт"), std::nullopt, false, false, 0, false, page),
                    row++, 2);
    // A long title beside a two-digit count, to see how the button shares its width between them.
    grid->addWidget(tabButton(longName, QStringLiteral("F6"), false, false, 12, true, page), row++, 0);

    auto* symbols = new QHBoxLayout;
    for (const QString& name : Symbols::usedNames()) {
        auto* image = new QLabel;
        // QLatin1StringView does not own its text. The temporary from toLatin1() lives until the
        // end of this whole statement, so the view must not be stored in a variable first.
        image->setPixmap(Symbols::icon(QLatin1StringView(name.toLatin1()), QColor()).pixmap(20, 20));
        image->setToolTip(name);
        symbols->addWidget(image);
    }
    symbols->addStretch();
    grid->addLayout(symbols, row++, 0, 1, 3);

    // The application style's standard images, which it makes when first drawn: as a picture, on a
    // tool button, and as the overflow button of a menu bar too narrow for its menus.
    auto* standard = new QHBoxLayout;
    for (const QStyle::StandardPixmap pixmap :
         {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
          QStyle::SP_MessageBoxQuestion, QStyle::SP_ToolBarHorizontalExtensionButton,
          QStyle::SP_LineEditClearButton, QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton}) {
        auto* image = new QLabel;
        // The label is passed along because a style may choose the icon by the widget it is meant
        // for.
        image->setPixmap(QApplication::style()->standardIcon(pixmap, nullptr, image).pixmap(32, 32));
        standard->addWidget(image);
        auto* button = new QToolButton;
        button->setIcon(QApplication::style()->standardIcon(pixmap, nullptr, button));
        standard->addWidget(button);
    }
    auto* narrow = new QMenuBar;
    for (const QString& title : {QStringLiteral("&Файл"), QStringLiteral("&Правка"),
                                 QStringLiteral("&Аккаунты"), QStringLiteral("&Справка")}) {
        narrow->addMenu(title);
    }
    narrow->setFixedWidth(150);
    standard->addWidget(narrow, 0, Qt::AlignTop);
    standard->addStretch();
    grid->addLayout(standard, row++, 0, 1, 3);
    return page;
}

// Renders the widget with its children and writes the picture. The format follows the suffix of
// the path, so a path without a known image suffix fails. The result goes to stdout on success and
// to stderr on failure, and the caller counts the failures.
bool save(QWidget* widget, const QString& path) {
    const bool saved = widget->grab().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

// Seeds the settings, shows the application and takes the pictures from timers while the event
// loop runs. The exit code is 0 when no picture failed, 1 when one did, and 2 when the settings
// folder is not set.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QCommandLineParser parser;
    const QCommandLineOption tabsOption(QStringLiteral("tabs"), QStringLiteral("Seed N account tabs."),
                                        QStringLiteral("N"));
    const QCommandLineOption appearanceOption(QStringLiteral("appearance"),
                                              QStringLiteral("Store this appearance choice."),
                                              QStringLiteral("choice"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("Write the main window to this PNG."),
                                              QStringLiteral("file"));
    const QCommandLineOption galleryOption(QStringLiteral("gallery"),
                                           QStringLiteral("Write the atoms and tab buttons to this PNG."),
                                           QStringLiteral("file"));
    parser.addOptions({tabsOption, appearanceOption, screenshotOption, galleryOption});
    parser.addHelpOption();
    // Ends the process by itself for --help and for an unknown option, so help works without the
    // settings folder.
    parser.process(app);

    // Must stay ahead of seed(), the first step here that writes settings.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fputs("XDG_CONFIG_HOME must name a private folder\n", stderr);
        return 2;
    }
    // An option that was not given reads as empty text: toInt() then gives 0, and seed() changes
    // nothing. Text that is not a number gives 0 too.
    seed(parser.value(tabsOption).toInt(), parser.value(appearanceOption));

    VelarinApplication velarin;
    velarin.show();
    int failures = 0;
    // Declared out here because the inner timer uses the page after the outer callback has
    // returned. The callbacks hold references to main()'s locals, which last until exec() is over.
    std::unique_ptr<QWidget> galleryPage;
    // Long enough for the tabs to restore (they reach no service) and the window to settle.
    QTimer::singleShot(2500, &app, [&] {
        // A failed screenshot is counted but does not stop the gallery from being written.
        if (parser.isSet(screenshotOption) && !save(&velarin.mainWindow(), parser.value(screenshotOption))) {
            ++failures;
        }
        if (parser.isSet(galleryOption)) {
            galleryPage.reset(gallery());
            galleryPage->resize(galleryPage->sizeHint());
            galleryPage->show();
            // The page has only just been shown; the delay lets the event loop lay it out and draw
            // it before it is grabbed.
            QTimer::singleShot(500, &app, [&] {
                if (!save(galleryPage.get(), parser.value(galleryOption))) {
                    ++failures;
                }
                QApplication::quit();
            });
            // Falling through to quit() would end the event loop before the inner timer fires, and
            // no gallery would be written.
            return;
        }
        QApplication::quit();
    });
    QApplication::exec();
    galleryPage.reset();
    return failures == 0 ? 0 : 1;
}
